"""The subscribe/authorize handshake: the exact request bytes, its log
lines, and the failures that end a connection before mining starts."""

import re
import time
import unittest

from fakepool import FakePool, SUBSCRIBE_LINE, authorize_line
from harness import AUTHORIZED, BANNER, Miner, authorized, connected, connection_lost, payout_address


class Handshake(unittest.TestCase):
    def test_requests_and_log_lines(self):
        payout = payout_address(bytes(range(20)))
        with FakePool() as pool, Miner(pool.address, payout=payout, threads=3) as miner:
            conn = pool.accept()
            i, _ = miner.wait_log(connected(pool.address))
            self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
            # Upper-case digits are accepted; the log shows lower case.
            conn.send(b'{"id":1,"result":[[["mining.notify","ae6812eb4cd7735a"]],"0A0b0C",4],"error":null}\n')
            self.assertEqual(conn.read_line(), authorize_line(payout))
            conn.send(b'{"id":2,"result":false,"error":null}\r\n')
            j, _ = miner.wait_log(authorized(payout, "0a0b0c"))
            self.assertGreater(j, i)
            self.assertRegex(miner.messages()[0], "^" + re.escape(BANNER + " | pool "))

    def test_password_comes_from_the_command_line(self):
        # -p is what the pool gets, escaped like any text; it never reaches the log.
        payout = payout_address(bytes(20))
        secret = 's3cr<e>t"'
        with FakePool() as pool, Miner(pool.address, payout=payout, args=("-p", secret)) as miner:
            conn = pool.accept()
            self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
            conn.send(b'{"id":1,"result":[[],"00",4],"error":null}\n')
            self.assertEqual(conn.read_line(),
                             b'{"id":2,"method":"mining.authorize","params":["%s","s3cr\\u003ce\\u003et\\""]}\n'
                             % payout.encode())
            conn.send(b'{"id":2,"result":true,"error":null}\n')
            miner.wait_log(authorized(payout, "00"))
            self.assertFalse(any("s3cr" in m for m in miner.messages()))

    def test_failures_reconnect_after_five_seconds(self):
        # One failure per connection; each is logged by the reconnect loop and
        # the next connection follows the pause.
        cases = [
            (b'{"id":1,"result":null,"error":null}\n',
             "subscribe: bad subscribe result"),
            (b'{"id":1,"result":[[],"abc",4],"error":null}\n',
             re.compile(r"subscribe: extranonce1 hex: .+")),
            (b'{"id":1,"result":null,"error":[20, "busy",null]}\n',
             'subscribe: rpc error: [20, "busy",null]'),
        ]
        with FakePool() as pool, Miner(pool.address) as miner:
            start = 0
            conn = pool.accept()
            for reply, error in cases:
                self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
                conn.send(reply)
                pattern = connection_lost(error)
                start, _ = miner.wait_log(pattern, start=start)
                failed_at = time.monotonic()
                self.assertTrue(conn.wait_closed(), "the miner kept the connection open")
                conn.close()
                conn = pool.accept(timeout=15)
                self.assertGreaterEqual(time.monotonic() - failed_at, 4.5)
                start += 1
            self.assertEqual(miner.count(AUTHORIZED), 0)


if __name__ == "__main__":
    unittest.main()
