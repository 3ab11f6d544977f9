"""Across a reconnection: the new connection's submits start again at id
101 and share #1, and the shares of both connections are valid; also when
the pool asks the miner to reconnect (client.reconnect) rather than closing
on it."""

import re
import unittest

from harness import EASY, Miner, connected, connection_lost, testpool, wait_for

ID_RE = re.compile(rb'\{"id":(\d+),"method":"mining\.submit"')


def submit_ids(conn):
    return [int(ID_RE.match(line).group(1)) for line in list(conn.lines) if ID_RE.match(line)]


class Reconnect(unittest.TestCase):
    def test_ids_start_again(self):
        pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False).start()
        try:
            with Miner("127.0.0.1:%d" % pool.port, threads=2) as miner:
                wait_for(lambda: len(pool.connections) == 1 and len(submit_ids(pool.connections[0])) >= 5,
                         60, "shares on the first connection")
                first = pool.connections[0]
                first.close()
                # Generous: the machine may be busy with other tests. The
                # close reads as the end of the stream, or as a reset when a
                # share was on its way in (the pool closed with it unread);
                # a share written after the reset, before the reading
                # thread has seen the close, fails as a broken pipe.
                lost = r"(?:EOF|(?:read|write): Connection reset by peer|write: Broken pipe)"
                miner.wait_log(connection_lost(re.compile(lost)), timeout=60)
                wait_for(lambda: len(pool.connections) == 2 and len(submit_ids(pool.connections[1])) >= 5,
                         60, "shares on the second connection")
                second_start = miner.wait_log(connected("127.0.0.1:%d" % pool.port),
                                              start=miner.wait_log(re.compile("connection lost.*"))[0])[0]
                miner.wait_log(re.compile(r"share #1 submitted .*"), start=second_start)
                miner.stop()
            ids = submit_ids(pool.connections[1])
            self.assertEqual(min(ids), 101)
            self.assertEqual([(s.reason, s.params) for s in pool.shares if not s.accepted], [])
        finally:
            pool.stop()

    def test_pool_asks_to_reconnect(self):
        # The test pool sends client.reconnect as ckpool does and then
        # nothing more; the miner goes round once, to the same address,
        # and mines on with every share accepted.
        pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False).start()
        address = "127.0.0.1:%d" % pool.port
        try:
            with Miner(address, threads=2) as miner:
                wait_for(lambda: len(pool.connections) == 1 and len(submit_ids(pool.connections[0])) >= 5,
                         60, "shares on the first connection", miner)
                first = pool.connections[0]
                pool.ask_to_reconnect(first)
                lost, _ = miner.wait_log(connection_lost("pool asked to reconnect"), timeout=60)
                # The pool leaves the socket open: the miner is the one to close it.
                wait_for(lambda: first.closed, 30, "the miner closing the first connection", miner)
                wait_for(lambda: len(pool.connections) == 2 and len(submit_ids(pool.connections[1])) >= 5,
                         60, "shares on the second connection", miner)
                miner.wait_log(connected(address), start=lost)
                miner.stop()
            self.assertEqual(min(submit_ids(pool.connections[1])), 101)
            self.assertGreaterEqual(len(pool.accepted()), 10)
            self.assertEqual([(s.reason, s.params) for s in pool.shares if not s.accepted], [])
        finally:
            pool.stop()


if __name__ == "__main__":
    unittest.main()
