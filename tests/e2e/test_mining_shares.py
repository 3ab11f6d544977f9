"""The miner against the bundled test pool: every share it submits is
checked by the pool with hashlib (not by the miner's code), and the submit
lines are checked byte for byte."""

import re
import time
import unittest

from harness import EASY, WINDOWS, Miner, new_job, testpool, wait_for

SUBMIT_RE = re.compile(
    rb'\{"id":(\d+),"method":"mining\.submit","params":'
    rb'\["([^"]*)","([0-9a-f]+)","([0-9a-f]*)","([0-9a-f]{8})","([0-9a-f]{8})"\]\}\n')


def lines_settled(conn, quiet=1.0):
    """True once conn has read no new line for quiet seconds."""
    count = len(conn.lines)
    time.sleep(quiet)
    return conn.closed or len(conn.lines) == count


class Shares(unittest.TestCase):
    def test_every_share_valid_and_submit_lines_exact(self):
        pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False, xn2_size=4).start()
        try:
            with Miner("127.0.0.1:%d" % pool.port, threads=2) as miner:
                job = pool.current
                miner.wait_log(new_job(job.job_id, len(job.branches), 2))
                wait_for(lambda: len(pool.shares) >= 60, 90, "60 shares")
                miner.stop()
            conn = pool.connections[0]
            if WINDOWS:
                # Wine's server sometimes keeps the socket of a program that
                # ended open (one connected without blocking, then waited on
                # by another thread), so the pool never sees it close; what
                # the program wrote has all arrived once the lines stop.
                wait_for(lambda: lines_settled(conn), 10, "the miner's lines to stop")
            else:
                wait_for(lambda: conn.closed, 10, "the pool to see the miner go")
            shares = list(pool.shares)
            self.assertEqual([s for s in shares if not s.accepted], [])

            submits = [line for line in conn.lines if b"mining.submit" in line]
            self.assertEqual(len(submits), len(shares))
            ids = []
            for line in submits:
                m = SUBMIT_RE.fullmatch(line)
                self.assertIsNotNone(m, line)
                ids.append(int(m.group(1)))
                self.assertEqual(m.group(2).decode(), miner.payout)
                self.assertEqual(m.group(3).decode(), job.job_id)
                self.assertIn(m.group(4), (b"00000000", b"00000001"))  # worker 0 and 1
                self.assertEqual(m.group(5), b"%08x" % job.ntime)
            # Ids count up from 101, each used once; lines may cross on the
            # way, and a worker killed between taking its id and writing
            # leaves a gap at the very end.
            self.assertEqual(len(set(ids)), len(ids))
            self.assertEqual(min(ids), 101)
            self.assertLessEqual(max(ids), 101 + len(ids))
            self.assertEqual({s.params[2] for s in shares}, {"00000000", "00000001"})

            # One "share #n" line per submit, each after its line was sent.
            logged = [m for m in miner.messages() if m.startswith("share #")]
            self.assertGreaterEqual(len(logged), len(shares) - 2)
            nonces = {s.params[4] for s in shares}
            numbers = []
            for message in logged:
                m = re.fullmatch(r"share #(\d+) submitted \(job (\S+) nonce=([0-9a-f]{8})\)",
                                 message)
                self.assertIsNotNone(m, message)
                numbers.append(int(m.group(1)))
                self.assertEqual(m.group(2), job.job_id)
                self.assertIn(m.group(3), nonces)
            self.assertEqual(len(set(numbers)), len(numbers))
            self.assertEqual(min(numbers), 1)
            self.assertLessEqual(max(numbers), len(numbers) + 1)
        finally:
            pool.stop()

    def test_large_extranonce2_is_left_padded(self):
        pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False, xn2_size=12,
                                 xn1_size=0).start()
        try:
            with Miner("127.0.0.1:%d" % pool.port, threads=2) as miner:
                wait_for(lambda: len(pool.shares) >= 20, 90, "20 shares")
                miner.stop()
            self.assertEqual([s for s in pool.shares if not s.accepted], [])
            self.assertEqual({s.params[2] for s in pool.shares},
                             {"00" * 12, "00" * 11 + "01"})
        finally:
            pool.stop()


if __name__ == "__main__":
    unittest.main()
