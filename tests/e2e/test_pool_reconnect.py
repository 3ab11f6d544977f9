"""A pool that asks its miners to reconnect (client.reconnect), as ckpool
does to move them and then sends nothing more: the miner ends the
connection at once and comes back after the usual 5 s pause, to the
address it was given and never to one the line names.

Time limits here are generous (the machine may be busy): the miner logs the
end within a second of the line and is connected again 5 s later; the
tests allow several seconds more, and only check the pause from below."""

import time
import unittest

from fakepool import SUBSCRIBE_LINE, FakePool
from harness import SLOWDOWN, Miner, authorized, connected, connection_lost

ASKED = "pool asked to reconnect"
SLACK = 3 * SLOWDOWN
PAUSE = 5


class Reconnect(unittest.TestCase):
    def test_after_the_handshake(self):
        with FakePool() as pool, FakePool() as elsewhere, Miner(pool.address) as miner:
            conn = pool.accept()
            conn.handshake()
            first, _ = miner.wait_log(authorized(miner.payout, "0a0b"))
            # The line names another pool on this host; the miner must not
            # go there.
            conn.send(b'{"id":5,"method":"client.reconnect","params":["127.0.0.1",%d,0]}\n'
                      % elsewhere.port)
            sent = time.monotonic()
            lost, _ = miner.wait_log(connection_lost(ASKED), timeout=1 + SLACK, start=first)
            self.assertLess(time.monotonic() - sent, 1 + SLACK)
            # Nothing is answered: the miner's side ends with no more bytes.
            self.assertTrue(conn.wait_closed(timeout=SLACK))
            with self.assertRaises(AssertionError):
                conn.read_line(timeout=0)

            again = pool.accept(timeout=PAUSE + 1 + SLACK)
            self.assertGreaterEqual(time.monotonic() - sent, PAUSE - 0.1)
            self.assertEqual(again.read_line(), SUBSCRIBE_LINE)
            miner.wait_log(connected(pool.address), start=lost)
            with self.assertRaises(AssertionError):
                elsewhere.accept(timeout=0.5)

    def test_during_the_handshake(self):
        # In place of the subscribe reply, and in place of the authorize
        # reply under its very id: either way the handshake ends, the
        # miner mines nothing there and comes back.
        with FakePool() as pool, Miner(pool.address) as miner:
            conn = pool.accept()
            conn.read_line()
            conn.send(b'{"id":null,"method":"client.reconnect","params":[]}\n')
            lost, _ = miner.wait_log(connection_lost("subscribe: " + ASKED), timeout=1 + SLACK)
            self.assertTrue(conn.wait_closed(timeout=SLACK))

            conn = pool.accept(timeout=PAUSE + 1 + SLACK)
            conn.read_line()
            conn.send(b'{"id":1,"result":[[],"0a0b",4],"error":null}\n')
            conn.read_line()
            conn.send(b'{"id":2,"method":"client.reconnect","params":[]}\n')
            miner.wait_log(connection_lost("authorize: " + ASKED), timeout=1 + SLACK, start=lost)
            self.assertTrue(conn.wait_closed(timeout=SLACK))
            self.assertEqual(miner.count(authorized(miner.payout, "0a0b")), 0)
            pool.accept(timeout=PAUSE + 1 + SLACK)


if __name__ == "__main__":
    unittest.main()
