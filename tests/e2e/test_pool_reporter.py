"""The hash-rate reporter's first line, 15 seconds after the handshake."""

import re
import time
import unittest

from fakepool import FakePool
from harness import AUTHORIZED, Miner


class Reporter(unittest.TestCase):
    def test_first_report_without_a_job(self):
        with FakePool() as pool, Miner(pool.address) as miner:
            conn = pool.accept()
            conn.handshake()
            i, _ = miner.wait_log(AUTHORIZED)
            authorized = time.monotonic()
            j, _ = miner.wait_log(re.compile(r"hashrate .*"), timeout=30, start=i)
            self.assertGreaterEqual(time.monotonic() - authorized, 14)
            # No job yet: zero rate, no shares, and an empty job id after "job ".
            self.assertEqual(miner.messages()[j], "hashrate 0.00 H/s | shares 0 | job ")
            conn.close()


if __name__ == "__main__":
    unittest.main()
