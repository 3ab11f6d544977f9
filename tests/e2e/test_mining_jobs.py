"""Job changes seen from the pool: a new job (whatever its ninth parameter)
stops the old job's shares, and a difficulty sent between two jobs counts
for the second one only. The pool checks every share with hashlib."""

import time
import unittest

from harness import EASY, Miner, new_job, share_difficulty, testpool, wait_for

HARDER = 1 / 1024  # sixteen times fewer shares
THREADS = 2


def shares_of(pool, job):
    return [s for s in list(pool.shares) if s.params[1] == job.job_id]


class Jobs(unittest.TestCase):
    def setUp(self):
        self.pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False).start()
        self.miner = Miner("127.0.0.1:%d" % self.pool.port, threads=THREADS)

    def tearDown(self):
        self.miner.stop()
        self.pool.stop()

    def assert_all_accepted(self):
        bad = [(s.reason, s.params) for s in self.pool.shares if not s.accepted]
        self.assertEqual(bad, [])

    def test_new_job_stops_the_old_jobs_shares(self):
        pool, miner = self.pool, self.miner
        a = pool.current
        wait_for(lambda: len(shares_of(pool, a)) >= 10, 60, "shares of the first job")
        # The ninth parameter false (keep old jobs) changes nothing: the
        # miner moves to the new job all the same.
        b = pool.new_job(clean=False)
        miner.wait_log(new_job(b.job_id, len(b.branches), THREADS))
        wait_for(lambda: len(shares_of(pool, b)) >= 10, 60, "shares of the second job")
        c = pool.new_job(clean=True)
        wait_for(lambda: len(shares_of(pool, c)) >= 10, 60, "shares of the third job")
        time.sleep(0.5)

        order = [s.params[1] for s in list(pool.shares)]
        # Once a share of the newer job has arrived, each old worker can at
        # most still deliver the one share it was sending at that moment.
        for old, new in ((a, b), (b, c)):
            first_new = order.index(new.job_id)
            late = order[first_new:].count(old.job_id)
            self.assertLessEqual(late, THREADS, "late shares of job %s" % old.job_id)
        self.assertEqual(order[-10:], [c.job_id] * 10)
        self.assert_all_accepted()

    def test_difficulty_between_two_jobs(self):
        pool, miner = self.pool, self.miner
        a = pool.current
        wait_for(lambda: len(shares_of(pool, a)) >= 10, 60, "shares at the first difficulty")
        pool.set_difficulty(HARDER)
        miner.wait_log(share_difficulty(HARDER))
        # Until the next job the miner keeps the first job's target.
        n = len(shares_of(pool, a))
        wait_for(lambda: len(shares_of(pool, a)) >= n + 10, 60, "more shares of the first job")
        b = pool.new_job()
        # Had the miner kept the easy target for the new job, most of these
        # shares would fail the pool's check at the harder difficulty.
        wait_for(lambda: len(shares_of(pool, b)) >= 6, 120, "shares at the harder difficulty")
        target_b = testpool.difficulty_to_target(HARDER)
        for s in shares_of(pool, b):
            self.assertLessEqual(int.from_bytes(s.hash, "little"), target_b)
        self.assert_all_accepted()


if __name__ == "__main__":
    unittest.main()
