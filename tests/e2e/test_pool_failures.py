"""More handshake failures, and a pool that cannot be reached."""

import re
import unittest

from fakepool import FakePool, SUBSCRIBE_LINE, authorize_line
from harness import AUTHORIZED, Miner, closed_port, connection_lost


class Failures(unittest.TestCase):
    def test_handshake_failures(self):
        cases = [
            # An error line while the authorize reply is awaited.
            (True, b'{"id":null,"method":"mining.notify","params":[],"error":{"code":24}}\n',
             'authorize: rpc error: {"code":24}'),
            (False, b'{"id":1,"result":[[],"0a",33],"error":null}\n',
             "subscribe: extranonce2 size: 33 out of range 0..32"),
            (False, b'{"id":1,"result":[[],"0a",4.0],"error":null}\n',
             re.compile(r"subscribe: extranonce2 size: .+")),
            (False, b'{"id":1,"result":[[],12,4],"error":null}\n',
             re.compile(r"subscribe: extranonce1: .+")),
        ]
        with FakePool() as pool, Miner(pool.address) as miner:
            start = 0
            for subscribed, reply, error in cases:
                conn = pool.accept(timeout=15)
                self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
                if subscribed:
                    conn.send(b'{"id":1,"result":[[],"",8],"error":null}\n')
                    self.assertEqual(conn.read_line(), authorize_line(miner.payout))
                conn.send(reply)
                pattern = connection_lost(error)
                start, _ = miner.wait_log(pattern, start=start)
                start += 1
                conn.close()
            self.assertEqual(miner.count(AUTHORIZED), 0)

    def test_unreachable_pool(self):
        address = "127.0.0.1:%d" % closed_port()
        with Miner(address) as miner:
            pattern = connection_lost(re.compile(re.escape("dial tcp %s: " % address) + ".+"))
            first, _ = miner.wait_log(pattern)
            miner.wait_log(pattern, start=first + 1, timeout=15)
            self.assertEqual(miner.count(re.compile(r"connected to .*")), 0)


if __name__ == "__main__":
    unittest.main()
