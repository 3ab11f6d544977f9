"""Malformed mining.notify lines are dropped without a trace while the
current job goes on; the pool checks every share with hashlib."""

import json
import unittest

from harness import EASY, Miner, new_job, share_difficulty, testpool, wait_for


def notify_line(params):
    return json.dumps({"id": None, "method": "mining.notify", "params": params})


class MalformedNotify(unittest.TestCase):
    def test_dropped_while_the_old_job_goes_on(self):
        pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False).start()
        try:
            with Miner("127.0.0.1:%d" % pool.port, threads=2) as miner:
                job = pool.current
                miner.wait_log(new_job(job.job_id, len(job.branches), 2))
                wait_for(lambda: len(pool.shares) >= 5, 60, "first shares")

                good = job.notify_params()
                bad = []
                bad.append(good[:7])  # seven parameters
                for index, value in (
                        (1, good[1][:62]),          # 31-byte previous hash
                        (1, good[1] + "00"),        # 33 bytes
                        (1, "g" + good[1][1:]),     # not hex
                        (1, None),                  # null previous hash
                        (2, good[2] + "0"),         # odd coinbase part 1
                        (3, good[3][:-1]),          # odd coinbase part 2
                        (4, good[4] + [None]),      # null among the branches
                        (4, good[4] + [7]),         # number among the branches
                        (4, good[4] + ["ab" * 31]),  # short branch
                ):
                    p = list(good)
                    p[index] = value
                    p[0] = "bad%d" % len(bad)
                    bad.append(p)
                for p in bad:
                    pool.send_raw(notify_line(p))
                # A difficulty after them proves they were all read.
                pool.send_raw('{"id":null,"method":"mining.set_difficulty","params":[0.5]}')
                miner.wait_log(share_difficulty(0.5))
                n = len(pool.shares)
                wait_for(lambda: len(pool.shares) >= n + 10, 60, "shares after the bad lines")
                miner.stop()

            new_jobs = [m for m in miner.messages() if m.startswith("new job ")]
            self.assertEqual(len(new_jobs), 1, new_jobs)
            self.assertEqual({s.params[1] for s in pool.shares}, {job.job_id})
            self.assertEqual([(s.reason, s.params) for s in pool.shares if not s.accepted], [])
        finally:
            pool.stop()


if __name__ == "__main__":
    unittest.main()
