"""An extranonce2 size of 0 with two threads: both workers build the same
header, so they split its nonces and never send the same share twice."""

import unittest

from harness import EASY, Miner, testpool, wait_for


class EmptyExtranonce2(unittest.TestCase):
    def test_two_workers_no_duplicates(self):
        pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False,
                                 xn2_size=0).start()
        try:
            with Miner("127.0.0.1:%d" % pool.port, threads=2) as miner:
                wait_for(lambda: len(pool.shares) >= 40, 90, "40 shares")
                miner.stop()
            shares = list(pool.shares)
            # The pool answers a repeated share with [22,"duplicate share",null].
            self.assertEqual([(s.reason, s.params) for s in shares if not s.accepted], [])
            self.assertEqual({s.params[2] for s in shares}, {""})
            nonces = [int(s.params[4], 16) for s in shares]
            self.assertEqual(len(set(nonces)), len(nonces))
            # Worker 0 searches the lower half of the nonces, worker 1 the
            # upper half.
            self.assertTrue(any(n < 1 << 31 for n in nonces))
            self.assertTrue(any(n >= 1 << 31 for n in nonces))
        finally:
            pool.stop()


if __name__ == "__main__":
    unittest.main()
