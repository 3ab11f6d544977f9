"""A share found by a worker of an ended connection is never written to the
next connection.

The pool sets a difficulty at which shares come many times a second, ends
the connection while the workers are busy, and on the reconnect holds the
job back for a while: until a job arrives on the new connection the miner
has nothing to submit there, so any mining.submit seen in that window, or
any submit naming a job of the old connection, is a late share that went
to the wrong place."""
import json
import threading
import time
import unittest

import hostile as h
from harness import SLOWDOWN, testpool


class HoldingPool(testpool.TestPool):
    """Sends jobs only while hold is clear; the test sends held ones itself."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.hold = threading.Event()

    def _send_job(self, conn, job, clean=True):
        if self.hold.is_set():
            return
        super()._send_job(conn, job, clean)


def submits(conn):
    out = []
    for line in list(conn.lines):
        msg = json.loads(line)
        if msg.get("method") == "mining.submit":
            out.append(msg)
    return out


class LateShare(h.HostileCase):
    # Sixteen times the usual share rate, so that the workers are writing
    # shares when the connection ends.
    difficulty = h.DIFFICULTY / 16

    def start_holding_pool(self):
        self.pool = HoldingPool(port=0, auto_jobs=False, seed=11,
                                difficulty=self.difficulty).start()
        self.addCleanup(self.pool.stop)
        return self.pool

    def check_new_connection(self, old_jobs):
        pool = self.pool
        pool.hold.set()
        job = pool.new_job(broadcast=False)
        conn2 = self.wait_connected(2)
        # The miner has no job on this connection yet: nothing may come.
        time.sleep(2 * SLOWDOWN)
        self.assertEqual(submits(conn2), [], "a submit reached the new connection before its job")
        pool.hold.clear()
        pool._send_job(conn2, job)
        self.wait_until(lambda: [s for s in pool.accepted() if s.conn is conn2], 60,
                        "no accepted share on the new connection")
        time.sleep(0.5)
        got = submits(conn2)
        self.assertTrue(got)
        # Ids start again at 101 and are never reused. The connection's one
        # submitter takes each id and writes its line in turn, so none
        # below the highest seen should be missing; the bound allows for a
        # few, and those must all come, and none may be lost.
        ids = sorted(m["id"] for m in got)
        self.assertEqual(len(ids), len(set(ids)), "an id used twice: %r" % ids)
        self.assertEqual(ids[0], 101, "submit ids of the new connection")
        missing = sorted(set(range(101, ids[-1] + 1)) - set(ids))
        self.assertLess(len(missing), 4, "ids missing from the new connection: %r" % missing)
        self.wait_until(lambda: set(missing) <= {m["id"] for m in submits(conn2)}, 10,
                        "ids never written to the new connection: %r" % missing)
        got = submits(conn2)
        ids = [m["id"] for m in got]
        self.assertEqual(len(ids), len(set(ids)), "an id used twice: %r" % sorted(ids))
        for msg in got:
            self.assertNotIn(msg["params"][1], old_jobs, "a share of the old connection: %r" % msg)
            self.assertEqual(msg["params"][1], job.job_id, msg)
        self.assertEqual([s for s in pool.rejected() if s.conn is conn2], [])
        self.assert_healthy()

    def test_shares_of_ended_connection_stay_there(self):
        pool = self.start_holding_pool()
        self.start_miner(threads=4)
        conn1 = self.wait_connected()
        old = pool.current.job_id
        self.wait_until(lambda: len([s for s in pool.accepted() if s.conn is conn1]) >= 20, 60,
                        "shares are not frequent")
        conn1.close()
        self.check_new_connection({old})

    def test_job_replacement_under_load_then_connection_ends(self):
        # Many jobs back to back on four threads (each job starts four
        # workers and stops the previous four), and the connection ends in
        # the middle of it.
        pool = self.start_holding_pool()
        self.start_miner(threads=4)
        conn1 = self.wait_connected()
        self.wait_share(pool.current.job_id)
        old = {pool.current.job_id}
        for i in range(200):
            old.add(pool.new_job().job_id)
            if i % 50 == 49:
                time.sleep(0.05)
        conn1.close()
        self.check_new_connection(old)
        # The old connection's stale shares may be rejected there, and
        # nowhere else.
        for s in pool.rejected():
            self.assertIs(s.conn, conn1, s)


if __name__ == "__main__":
    unittest.main()
