"""The bundled test pool (tools/testpool/testpool.py) as a program: what it
sends a miner, how it judges shares (checked against a header built here
from the job's fields), its summary and its exit status."""

import hashlib
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from harness import TESTPOOL as POOL

DIFF1 = 0xFFFF << 208


def read_text(path):
    with open(path) as f:
        return f.read()


def sha256d(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


class PoolProcess:
    def __init__(self, *args):
        self.dir = tempfile.TemporaryDirectory()
        ready = os.path.join(self.dir.name, "port")
        self.proc = subprocess.Popen(
            [sys.executable, POOL, "--port", "0", "--ready-file", ready, *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not (os.path.exists(ready) and read_text(ready).endswith("\n")):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                self.stop()
                raise AssertionError("the test pool did not start")
            time.sleep(0.02)
        self.port = int(read_text(ready))

    def finish(self, sig=signal.SIGTERM, timeout=10):
        if sig is not None and self.proc.poll() is None:
            self.proc.send_signal(sig)
        out, _ = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out.decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate(timeout=10)
        self.dir.cleanup()


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.file = self.sock.makefile("rb")

    def send(self, obj):
        self.sock.sendall(json.dumps(obj).encode() + b"\n")

    def read(self):
        line = self.file.readline()
        if not line:
            raise AssertionError("the pool closed the connection")
        return json.loads(line)

    def close(self):
        self.file.close()
        self.sock.close()


def parse_coinbase(tx):
    """Walks a one-input coinbase transaction; returns its script."""
    pos = 0

    def take(n):
        nonlocal pos
        assert pos + n <= len(tx), "transaction too short"
        pos += n
        return tx[pos - n:pos]

    assert struct.unpack("<I", take(4))[0] == 1
    assert take(1) == b"\x01"
    assert take(36) == b"\x00" * 32 + b"\xff" * 4
    script = take(take(1)[0])
    assert take(4) == b"\xff" * 4
    outputs = take(1)[0]
    for _ in range(outputs):
        take(8)
        take(take(1)[0])
    take(4)
    assert pos == len(tx), "bytes after the lock time"
    return script


class TestPoolProgram(unittest.TestCase):
    def test_template_and_share_judgement(self):
        difficulty = 2.0 ** -20  # about one hash in 2^12
        pool = PoolProcess("--difficulty", repr(difficulty), "--job-interval", "0.5")
        try:
            c = Client(pool.port)
            c.send({"id": 1, "method": "mining.subscribe", "params": ["test/1"]})
            sub = c.read()
            self.assertEqual(sub["id"], 1)
            xn1 = bytes.fromhex(sub["result"][1])
            self.assertEqual(len(xn1), 4)
            self.assertEqual(sub["result"][2], 4)
            # The difficulty and the first job come with the subscribe reply,
            # before the miner has authorized, as ckpool sends them.
            diff = c.read()
            self.assertEqual(diff["method"], "mining.set_difficulty")
            self.assertEqual(diff["params"], [difficulty])
            notify = c.read()
            self.assertEqual(notify["method"], "mining.notify")
            c.send({"id": 2, "method": "mining.authorize", "params": ["Rworker", "x"]})
            self.assertEqual(c.read(), {"id": 2, "result": True, "error": None})
            p = notify["params"]
            self.assertEqual(len(p), 9)
            job_id, prev, cb1, cb2, branches, version, bits, ntime, clean = p
            self.assertEqual(len(bytes.fromhex(prev)), 32)
            self.assertTrue(all(len(bytes.fromhex(b)) == 32 for b in branches))
            self.assertTrue(1 <= len(branches) <= 4)
            self.assertTrue(all(len(x) == 8 for x in (version, bits, ntime)))
            self.assertLess(abs(int(ntime, 16) - time.time()), 60)
            self.assertIs(clean, True)

            xn2 = bytes.fromhex("00000007")
            coinbase = bytes.fromhex(cb1) + xn1 + xn2 + bytes.fromhex(cb2)
            script = parse_coinbase(coinbase)
            self.assertIn(xn1 + xn2, script)

            # The header, built here the way a miner builds it.
            root = sha256d(coinbase)
            for b in branches:
                root = sha256d(root + bytes.fromhex(b))
            prev_bytes = bytes.fromhex(prev)
            prev_header = b"".join(prev_bytes[i:i + 4][::-1] for i in range(0, 32, 4))
            base = (struct.pack("<I", int(version, 16)) + prev_header + root
                    + struct.pack("<II", int(ntime, 16), int(bits, 16)))
            target = DIFF1 * 2 ** 20
            good = bad = None
            for nonce in range(200000):
                value = int.from_bytes(sha256d(base + struct.pack("<I", nonce)), "little")
                if value <= target and good is None:
                    good = nonce
                if value > target and bad is None:
                    bad = nonce
                if good is not None and bad is not None:
                    break
            self.assertIsNotNone(good)

            def submit(i, jid=job_id, x2="00000007", nt=ntime, nonce=good, worker="Rworker"):
                c.send({"id": i, "method": "mining.submit",
                        "params": [worker, jid, x2, nt, "%08x" % nonce]})
                while True:
                    reply = c.read()
                    if reply.get("id") == i:
                        return reply

            self.assertEqual(submit(10), {"id": 10, "result": True, "error": None})
            self.assertEqual(submit(11)["error"], [22, "duplicate share", None])
            self.assertEqual(submit(12, nonce=bad)["error"], [23, "low difficulty share", None])
            self.assertEqual(submit(13, jid="nope")["error"], [21, "job not found", None])
            self.assertEqual(submit(14, x2="000007")["error"][0], 20)
            self.assertEqual(submit(15, nt="%08x" % (int(ntime, 16) + 1))["error"][0], 20)
            self.assertEqual(submit(16, worker="Rother")["error"][0], 24)

            # New jobs keep coming at the interval.
            deadline = time.monotonic() + 10
            while True:
                msg = c.read()
                if msg.get("method") == "mining.notify" and msg["params"][0] != job_id:
                    break
                self.assertLess(time.monotonic(), deadline)
            c.close()

            status, out = pool.finish()
            self.assertEqual(status, 1, out)  # it saw bad shares
            self.assertIn("share #1 accepted: job %s extranonce2 00000007 nonce %08x"
                          % (job_id, good), out)
            self.assertIn("share rejected (duplicate share)", out)
            self.assertIn("summary: 1 shares accepted, 6 rejected", out)
        finally:
            pool.stop()

    def test_handshake_orders(self):
        # By default the subscribe reply, the difficulty and the job come in
        # one write; --job-after-authorize keeps them for after the
        # authorize reply.
        for args, first_write, after_authorize in (
                ((), ["subscribe", "mining.set_difficulty", "mining.notify"], ["authorize"]),
                (("--job-after-authorize",), ["subscribe"],
                 ["authorize", "mining.set_difficulty", "mining.notify"])):
            pool = PoolProcess("--job-interval", "0", *args)
            try:
                sock = socket.create_connection(("127.0.0.1", pool.port), timeout=10)
                with sock:
                    sock.sendall(b'{"id":1,"method":"mining.subscribe","params":[]}\n')
                    data = b""
                    while not data.endswith(b"\n"):  # one write, read whole
                        chunk = sock.recv(65536)
                        self.assertTrue(chunk, "the pool closed the connection")
                        data += chunk

                    def kinds(data):
                        names = {1: "subscribe", 2: "authorize"}
                        return [m.get("method") or names[m["id"]]
                                for m in map(json.loads, data.splitlines())]

                    self.assertEqual(kinds(data), first_write, args)
                    sock.sendall(b'{"id":2,"method":"mining.authorize","params":["R","x"]}\n')
                    want = len(after_authorize)
                    data = b""
                    while data.count(b"\n") < want:
                        chunk = sock.recv(65536)
                        self.assertTrue(chunk, "the pool closed the connection")
                        data += chunk
                    self.assertEqual(kinds(data), after_authorize, args)
            finally:
                pool.stop()

    def test_reconnect_after(self):
        # Each miner is asked to reconnect the given time after its
        # authorize, in ckpool's form, and then gets no more jobs although
        # they keep coming for the others; the socket stays open.
        pool = PoolProcess("--reconnect-after", "0.5", "--job-interval", "0.2")
        try:
            moved = Client(pool.port)
            moved.send({"id": 1, "method": "mining.subscribe", "params": []})
            moved.send({"id": 2, "method": "mining.authorize", "params": ["R", "x"]})
            authorized = None
            notifies = 0
            while True:
                msg = moved.read()
                if msg.get("id") == 2:
                    authorized = time.monotonic()
                elif msg.get("method") == "mining.notify":
                    notifies += 1
                elif msg.get("method") == "client.reconnect":
                    self.assertEqual(msg, {"id": None, "method": "client.reconnect", "params": []})
                    break
            self.assertGreaterEqual(time.monotonic() - authorized, 0.5)
            self.assertGreater(notifies, 1)

            # A newcomer gets jobs (a new one every 0.2 s) while the moved
            # miner hears nothing more, and is not closed on.
            other = Client(pool.port)
            other.send({"id": 1, "method": "mining.subscribe", "params": []})
            jobs = 0
            while jobs < 3:
                if other.read().get("method") == "mining.notify":
                    jobs += 1
            moved.sock.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                moved.file.readline()
            moved.close()
            other.close()
            status, out = pool.finish()
            self.assertEqual(status, 0, out)
            self.assertIn("asked miner 127.0.0.1:", out)
        finally:
            pool.stop()

    def test_clean_run_exits_zero(self):
        pool = PoolProcess("--duration", "0.5")
        try:
            status, out = pool.finish(sig=None)
            self.assertEqual(status, 0, out)
            self.assertIn("summary: 0 shares accepted, 0 rejected", out)
        finally:
            pool.stop()

    def test_port_in_use(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            port = s.getsockname()[1]
            r = subprocess.run([sys.executable, POOL, "--port", str(port)],
                               capture_output=True, timeout=10)
            self.assertEqual(r.returncode, 2)
            self.assertIn(b"cannot listen", r.stderr)


if __name__ == "__main__":
    unittest.main()
