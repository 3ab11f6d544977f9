"""A pool that never answers the subscribe request."""

import re
import time
import unittest

from fakepool import FakePool
from harness import Miner, connection_lost


class SilentPool(unittest.TestCase):
    def test_handshake_deadline(self):
        # A reply whose id is the text "1" is not the reply to request 1; with
        # nothing else coming, the 15 s handshake deadline ends the wait.
        with FakePool() as pool, Miner(pool.address) as miner:
            conn = pool.accept()
            conn.read_line()
            conn.send(b'{"id":"1","result":[[],"0a",4],"error":null}\n')
            started = time.monotonic()
            miner.wait_log(connection_lost(re.compile("subscribe: .*timeout.*")), timeout=30)
            self.assertGreaterEqual(time.monotonic() - started, 14)
            self.assertTrue(conn.wait_closed())


if __name__ == "__main__":
    unittest.main()
