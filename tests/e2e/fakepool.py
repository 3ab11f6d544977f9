"""A scriptable fake Stratum pool and a miner-process helper for e2e tests.

Standard library only; everything listens on and connects to 127.0.0.1.

    from fakepool import FakePool, Miner, payout_address, SUBSCRIBE_LINE

    with FakePool() as pool, Miner(pool.address) as miner:
        conn = pool.accept()                  # the miner's next connection
        sub, auth = conn.handshake()          # standard replies, lines returned
        conn.send_json({"id": None, "method": "mining.set_difficulty",
                        "params": [2]})
        miner.wait_log("share difficulty 2.00000000")
        conn.send(b"any raw bytes\\n")        # sent exactly as given
        line = conn.read_line()               # bytes, line feed included
        conn.close()                          # the miner sees the end of stream
        miner.wait_log("connection lost: EOF; reconnecting in 5s")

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
Miner(pool_address, payout=None, threads=1, args=())
    starts $VELK_MINER -o ADDRESS -u PAYOUT -t THREADS [args]; its standard
    error is collected in the background, split into log messages with the
    date and time prefix removed.
    .messages() -> list of str        every message so far
    .wait_log(pattern, timeout=20, start=0) -> (index, message)
        the first message at or after index start that equals pattern (a
        str) or fully matches it (a compiled re); AssertionError on time-out
    .count(pattern) -> int
    .stop()                           kills the process (also on exit of
                                      the with-block)
payout_address(payload=bytes(20)) -> a valid "R..." address text
"""

import hashlib
import json
import os
import re
import socket
import subprocess
import threading
import time

SUBSCRIBE_LINE = (b'{"id":1,"method":"mining.subscribe",'
                  b'"params":["velk-miner/1.0.0"]}\n')

_B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
_LOG_RE = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)")


def payout_address(payload=bytes(20)):
    """"R" + Base58(0x52, payload, first 4 bytes of SHA-256d)."""
    assert len(payload) == 20
    raw = b"\x52" + payload
    raw += hashlib.sha256(hashlib.sha256(raw).digest()).digest()[:4]
    n = int.from_bytes(raw, "big")
    text = ""
    while n:
        n, r = divmod(n, 58)
        text = _B58[r] + text
    text = "1" * (len(raw) - len(raw.lstrip(b"\0"))) + text
    return "R" + text


def authorize_line(payout, password="x"):
    return json.dumps({"id": 2, "method": "mining.authorize",
                       "params": [payout, password]},
                      separators=(",", ":")).encode() + b"\n"


def connection_lost(error):
    """The reconnect loop's line for an error: the exact text for a str, a
    pattern for a compiled regular expression."""
    tail = "; reconnecting in 5s"
    if isinstance(error, str):
        return "connection lost: " + error + tail
    return re.compile("connection lost: " + error.pattern + re.escape(tail))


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


class Miner:
    def __init__(self, pool_address, payout=None, threads=1, args=()):
        binary = os.environ.get("VELK_MINER")
        if not binary:
            raise RuntimeError("VELK_MINER is not set")
        self.payout = payout if payout is not None else payout_address()
        self._lines = []
        self._cond = threading.Condition()
        self.proc = subprocess.Popen(
            [binary, "-o", pool_address, "-u", self.payout, "-t", str(threads),
             *args],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            m = _LOG_RE.fullmatch(text)
            with self._cond:
                self._lines.append(m.group(1) if m else text)
                self._cond.notify_all()

    def messages(self):
        with self._cond:
            return list(self._lines)

    @staticmethod
    def _matches(pattern, message):
        if isinstance(pattern, str):
            return message == pattern
        return pattern.fullmatch(message) is not None

    def count(self, pattern):
        return sum(1 for m in self.messages() if self._matches(pattern, m))

    def wait_log(self, pattern, timeout=20, start=0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self._lines)):
                    if self._matches(pattern, self._lines[i]):
                        return i, self._lines[i]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(
                        "no log line %r within %ss; log so far:\n%s"
                        % (getattr(pattern, "pattern", pattern), timeout,
                           "\n".join(self._lines)))
                self._cond.wait(remaining)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self._reader.join(timeout=5)
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
