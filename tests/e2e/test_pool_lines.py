"""After the handshake: what the reading loop logs, what it skips without a
trace, and how the connection ends and comes back. (client.reconnect, which
ends the connection, is in test_pool_reconnect.py.)"""

import unittest

from fakepool import FakePool
from harness import AUTHORIZED, Miner, authorized, connection_lost, share_difficulty

SKIPPED = [
    b"\n",
    b"   \r\n",
    b"garbage\n",
    b'{"id":1}{"id":2}\n',
    b'{"id":1} {"id":2}\n',
    b"[1,2]\n",
    b'"mining.set_difficulty"\n',
    b"[" * 20000 + b"]" * 20000 + b"\n",
    b'{"params":' + b"[" * 10000 + b"]" * 10000 + b',"method":"mining.set_difficulty"}\n',
    b'{"method":"mining.set_difficulty","params":[7],"x":\xff}\n',
    b'{"id":9,"result":"' + b"x" * (3 << 20) + b'"}\n',
    b'{"method":5,"params":[7]}\n',
    b'{"method":"mining.set_difficulty","params":{"d":7}}\n',
    b'{"id":6,"method":"client.get_version","params":[]}\n',
    b'{"id":7,"method":"mining.ping","params":[]}\n',
    b'{"id":null,"method":"client.show_message","params":["hello"]}\n',
    b'{"id":null,"method":"mining.set_extranonce","params":["0c0d",4]}\n',
    b'{"id":null,"method":"mining.set_difficulty","params":["2"]}\n',
    b'{"id":null,"method":"mining.set_difficulty","params":[]}\n',
    b'{"id":null,"method":"mining.set_difficulty","params":[1e400]}\n',
    b'{"id":101,"result":true,"error":null}\n',
    b'{"id":101,"result":true}\n',
    b'{"id":null,"method":"x","error":"a method hides the error"}\n',
]


class ReadingLoop(unittest.TestCase):
    def test_logs_skips_and_ends(self):
        with FakePool() as pool, Miner(pool.address) as miner:
            conn = pool.accept()
            conn.handshake()
            first, _ = miner.wait_log(authorized(miner.payout, "0a0b"))
            for line in SKIPPED:
                conn.send(line)
            conn.send(b'{"id":null,"method":"mining.set_difficulty","params":[2]}\n')
            conn.send(b'{"method":"mining.set_difficulty","params":[null]}\n')
            conn.send(b'{"Method":"mining.set_difficulty","PARAMS":[0.1]}\r\n')
            conn.send(b'{"id":102,"result":null,"error":[23, "low \\u00e9",null]}\n')
            conn.send(b'{"id":103,"result":null,"error":false}\n')
            conn.send(b'{"id":104,"error":""}\n')
            conn.send(b'{"id":105,"error":{"code": 21}}\n')
            conn.send(b'{"id":null,"method":"mining.set_difficulty","params":[3]}\n')
            last, _ = miner.wait_log(share_difficulty(3), start=first)
            seen = [m for m in miner.messages()[first + 1:last + 1]
                    if not m.startswith("hashrate ")]
            self.assertEqual(seen, [
                "share difficulty 2.00000000",
                "share difficulty 0.00000000",
                "share difficulty 0.10000000",
                'submit rejected: [23, "low \\u00e9",null]',
                "submit rejected: false",
                'submit rejected: ""',
                'submit rejected: {"code": 21}',
                "share difficulty 3.00000000",
            ])
            # Requests from the pool are never answered.
            with self.assertRaises(AssertionError):
                conn.read_line(timeout=0.5)

            # The stream ends inside a line: that part is dropped.
            conn.send(b'{"id":null,"method":"mining.set_difficulty","params":[5]}')
            conn.sock.shutdown(1)
            i, _ = miner.wait_log(connection_lost("EOF"), start=last)
            self.assertTrue(conn.wait_closed())
            self.assertEqual(miner.count(share_difficulty(5)), 0)

            # A fresh connection, whose line beyond 64 MiB ends it.
            conn = pool.accept(timeout=15)
            conn.handshake()
            j, _ = miner.wait_log(AUTHORIZED, start=i)
            try:
                conn.send(b'{"id":1,"result":"' + b"y" * ((64 << 20) + 16))
            except OSError:
                pass  # the miner may hang up before the last bytes
            miner.wait_log(connection_lost("line too long"), start=j)
            pool.accept(timeout=15)


if __name__ == "__main__":
    unittest.main()
