"""A scriptable fake Stratum pool for e2e tests, and the two requests of
the handshake as the miner writes them.

Standard library only; everything listens on and connects to 127.0.0.1.
The miner process is harness.Miner.

    from fakepool import FakePool, SUBSCRIBE_LINE
    from harness import Miner, connection_lost

    with FakePool() as pool, Miner(pool.address) as miner:
        conn = pool.accept()                  # the miner's next connection
        sub, auth = conn.handshake()          # standard replies, lines returned
        conn.send_json({"id": None, "method": "mining.set_difficulty",
                        "params": [2]})
        miner.wait_log("share difficulty 2.00000000")
        conn.send(b"any raw bytes\\n")        # sent exactly as given
        line = conn.read_line()               # bytes, line feed included
        conn.close()                          # the miner sees the end of stream
        miner.wait_log(connection_lost("EOF"))

FakePool(port=0)
    .address "127.0.0.1:PORT" (pass to Miner), .port
    .accept(timeout=10) -> Conn   waits for the next connection
    .close()                      also closes every accepted Conn
Conn
    .read_line(timeout=10) -> bytes   the next line from the miner; raises
                                      AssertionError on time-out or end
    .send(data)                       bytes or str, written as is
    .send_json(obj)                   compact JSON plus "\\n"
    .handshake(extranonce1="0a0b", xn2size=4, difficulty=None)
        -> (subscribe line, authorize line); answers both with success
        (and sends mining.set_difficulty first when difficulty is given)
    .wait_closed(timeout=10) -> bool  True once the miner closed its side
    .close()
"""

import json
import socket
import time

from harness import VERSION

SUBSCRIBE_LINE = (b'{"id":1,"method":"mining.subscribe",'
                  b'"params":["velk-miner/%s"]}\n' % VERSION.encode())


def authorize_line(payout, password="x"):
    return json.dumps({"id": 2, "method": "mining.authorize",
                       "params": [payout, password]},
                      separators=(",", ":")).encode() + b"\n"


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self._buf = b""
        self._eof = False

    def _fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        self.sock.settimeout(remaining)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return False
        except OSError:
            data = b""
        if not data:
            self._eof = True
            return False
        self._buf += data
        return True

    def read_line(self, timeout=10):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buf:
            if self._eof or not self._fill(deadline):
                raise AssertionError(
                    "no line from the miner (%s); have %r"
                    % ("end of stream" if self._eof else "time-out", self._buf))
        line, _, self._buf = self._buf.partition(b"\n")
        return line + b"\n"

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def send_json(self, obj):
        self.send(json.dumps(obj, separators=(",", ":")).encode() + b"\n")

    def handshake(self, extranonce1="0a0b", xn2size=4, difficulty=None):
        sub = self.read_line()
        if difficulty is not None:
            self.send_json({"id": None, "method": "mining.set_difficulty",
                            "params": [difficulty]})
        self.send_json({"id": 1, "result": [[], extranonce1, xn2size],
                        "error": None})
        auth = self.read_line()
        self.send_json({"id": 2, "result": True, "error": None})
        return sub, auth

    def wait_closed(self, timeout=10):
        deadline = time.monotonic() + timeout
        while not self._eof:
            if not self._fill(deadline) and not self._eof:
                return False
        return True

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class FakePool:
    def __init__(self, port=0):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.address = "127.0.0.1:%d" % self.port
        self.conns = []

    def accept(self, timeout=10):
        self.listener.settimeout(timeout)
        try:
            sock, _ = self.listener.accept()
        except socket.timeout:
            raise AssertionError("the miner did not connect within %ss" % timeout)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Conn(sock)
        self.conns.append(conn)
        return conn

    def close(self):
        for c in self.conns:
            c.close()
        self.listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
