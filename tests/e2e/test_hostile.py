"""Hostile pools, part 1: the fixture shared by the test_hostile_* files, a
baseline, and lines of unusual size (a 5 MiB job, a line over 64 MiB, 2 MiB
of '[').

Every scenario runs the real miner against tools/testpool (which checks
every share with hashlib), sometimes through a small proxy that lets a test
inject bytes, cut or reset the connection, or keep the pool silent. After
each scenario the miner must be alive, its resident memory bounded, and it
must still find shares that the pool accepts.

The miner under test is $VELK_MINER; for a build with sanitizers the time
limits grow (they are limits, never expectations) and a sanitizer report
in the log fails the test. VELK_LONG_TESTS=1 runs the long variants.
"""
import hashlib
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VELK_SOURCE_DIR") or os.path.join(HERE, "..", "..")
MINER = os.environ.get("VELK_MINER") or os.path.join(SOURCE, "build", "velk-miner")
sys.path.insert(0, os.path.join(SOURCE, "tools", "testpool"))
import testpool  # noqa: E402

LONG = os.environ.get("VELK_LONG_TESTS") == "1"
MiB = 1 << 20


def _sanitizer():
    """'thread', 'address' or '' for the binary under test."""
    try:
        with open(MINER, "rb") as f:
            data = f.read()
    except OSError:
        return ""
    if b"__tsan_init" in data:
        return "thread"
    if b"__asan_init" in data:
        return "address"
    return ""


SANITIZER = _sanitizer()
SLOWDOWN = {"thread": 8, "address": 3}.get(SANITIZER, 1)
# Resident memory the miner may hold after a scenario. A sanitizer keeps
# shadow memory and a quarantine of freed blocks, so its bound is looser;
# what matters is that the figure does not follow what the pool sent.
RSS_LIMIT_KIB = (1024 if SANITIZER else 192) * 1024
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                   "ERROR: LeakSanitizer", "SUMMARY: ")

# A share every second or so on one thread: 2^22 hashes per share for a
# plain build, fewer for the slower sanitized ones.
DIFFICULTY = {"thread": 2.0 ** -14, "address": 2.0 ** -12}.get(SANITIZER, 2.0 ** -10)

BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def _address():
    body = b"\x52" + bytes(range(40, 60))
    check = hashlib.sha256(hashlib.sha256(body).digest()).digest()[:4]
    data = body + check
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = BASE58[r] + out
    return "R" + out


ADDRESS = _address()


def per_byte_replacement(raw: bytes) -> str:
    """raw decoded as UTF-8 with each byte that is not part of a valid
    sequence replaced by U+FFFD (one per byte, not per maximal subpart)."""
    out, i = [], 0
    while i < len(raw):
        for n in (1, 2, 3, 4):
            try:
                ch = raw[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                out.append(ch)
                i += n
                break
        else:
            out.append("\ufffd")
            i += 1
    return "".join(out)


class Miner:
    """The velk-miner process with its log in a temporary file."""

    def __init__(self, port, threads=1):
        self.logfile = tempfile.NamedTemporaryFile(prefix="velk-hostile-", suffix=".log")
        env = dict(os.environ)
        # A data race or memory error must end the process, so that the
        # alive check sees it even when nobody reads the log.
        env.setdefault("TSAN_OPTIONS", "halt_on_error=1 second_deadlock_stack=1")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.proc = subprocess.Popen(
            [MINER, "-o", "127.0.0.1:%d" % port, "-u", ADDRESS, "-t", str(threads)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.logfile, env=env)

    def text(self):
        with open(self.logfile.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def alive(self):
        return self.proc.poll() is None

    def status(self, field):
        """A /proc/PID/status field as an integer (kB for sizes)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise KeyError(field)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=30)
        self.logfile.close()


class Proxy:
    """A TCP relay between the miner and the pool that a test can steer.

    Pool-to-miner data is forwarded a whole line at a time, so inject()
    always lands between two lines. Each miner connection is a Link."""

    def __init__(self, pool_port):
        self.pool_port = pool_port
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.links = []
        self.lock = threading.Lock()
        # How the next connections behave: a list of modes taken one per
        # connection ("relay" when empty). "silent": forward nothing to the
        # miner; "one-line": forward one line, then nothing.
        self.modes = []
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopping:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                mode = self.modes.pop(0) if self.modes else "relay"
            try:
                link = Link(sock, self.pool_port, mode)
            except OSError:
                sock.close()
                continue
            with self.lock:
                self.links.append(link)

    def count(self):
        with self.lock:
            return len(self.links)

    def link(self, i):
        with self.lock:
            return self.links[i]

    def stop(self):
        self.stopping = True
        self.listener.close()
        with self.lock:
            links = list(self.links)
        for link in links:
            link.close()


class Link:
    def __init__(self, miner_sock, pool_port, mode):
        self.miner = miner_sock
        self.pool = socket.create_connection(("127.0.0.1", pool_port), timeout=10)
        self.pool.settimeout(None)
        self.mode = mode
        self.wlock = threading.Lock()
        self.forwarded = 0  # lines passed to the miner
        self.from_miner = []  # lines the miner sent
        self.closed = False
        threading.Thread(target=self._up, daemon=True).start()
        threading.Thread(target=self._down, daemon=True).start()

    @staticmethod
    def _read(sock):
        """Yields (data, complete lines in it) per chunk read, until EOF or an error."""
        buf = b""
        while True:
            try:
                data = sock.recv(65536)
            except OSError:
                return
            if not data:
                return
            buf += data
            lines = []
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                lines.append(line + b"\n")
            yield data, lines

    def _up(self):
        for data, lines in self._read(self.miner):
            self.from_miner.extend(lines)
            try:
                self.pool.sendall(data)
            except OSError:
                break
        self.close()

    def _down(self):
        for _, lines in self._read(self.pool):
            for line in lines:
                if self.mode == "silent" or (self.mode == "one-line" and self.forwarded >= 1):
                    continue
                if not self.send(line):
                    return
                self.forwarded += 1
        self.close()

    def send(self, data):
        with self.wlock:
            if self.closed:
                return False
            try:
                self.miner.sendall(data)
                return True
            except OSError:
                return False

    inject = send

    def close(self, reset=False):
        with self.wlock:
            if self.closed:
                return
            self.closed = True
            if reset:
                # An abortive close: the miner gets a RST, not a FIN.
                self.miner.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      b"\x01\x00\x00\x00\x00\x00\x00\x00")
                try:
                    self.miner.shutdown(socket.SHUT_RD)  # wakes _up without sending
                except OSError:
                    pass
            else:
                try:
                    self.miner.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.miner.close()
            try:
                self.pool.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.pool.close()


class HostileCase(unittest.TestCase):
    """Fixture: a share-checking pool, optionally a proxy, and the miner."""

    difficulty = DIFFICULTY

    def start_pool(self, **kw):
        kw.setdefault("difficulty", self.difficulty)
        self.pool = testpool.TestPool(port=0, auto_jobs=False, seed=7, **kw).start()
        self.addCleanup(self.pool.stop)
        return self.pool

    def start_proxy(self):
        self.proxy = Proxy(self.pool.port)
        self.addCleanup(self.proxy.stop)
        return self.proxy

    def start_miner(self, port=None, threads=1):
        self.miner = Miner(port or self.pool.port, threads)
        self.addCleanup(self.miner.stop)
        return self.miner

    def wait_until(self, cond, timeout, what):
        """Polls cond until it holds; the limit grows with the sanitizer's
        slowdown. Fails with the miner's log when it does not."""
        end = time.monotonic() + timeout * SLOWDOWN
        while time.monotonic() < end:
            if cond():
                return
            if hasattr(self, "miner") and not self.miner.alive():
                break
            time.sleep(0.05)
        if cond():
            return
        log = self.miner.text() if hasattr(self, "miner") else ""
        self.fail("%s (miner %s)\n--- miner log (tail) ---\n%s" % (
            what, "alive" if self.miner.alive() else "dead: %r" % self.miner.proc.returncode,
            log[-4000:]))

    def subscribed(self):
        with self.pool.lock:
            return [c for c in self.pool.connections if c.subscribed and not c.closed]

    def authorized_connections(self):
        with self.pool.lock:
            return [c for c in self.pool.connections if c.workers]

    def wait_connected(self, count=1, timeout=30):
        self.wait_until(lambda: len(self.authorized_connections()) >= count, timeout,
                        "miner did not complete handshake #%d" % count)
        return self.authorized_connections()[count - 1]

    def accepted_for(self, job_id):
        return [s for s in self.pool.accepted() if s.params[1] == job_id]

    def wait_share(self, job_id, timeout=60):
        self.wait_until(lambda: self.accepted_for(job_id), timeout,
                        "no accepted share for job %s" % job_id)

    def assert_healthy(self, reset_difficulty=True, share_timeout=60):
        """Alive, memory bounded, no sanitizer report, and a fresh job is
        mined to a share that the pool accepts."""
        self.assertTrue(self.miner.alive(), self.miner.text()[-4000:])
        rss = self.miner.status("VmRSS")
        self.assertLess(rss, RSS_LIMIT_KIB, "resident memory %d KiB" % rss)
        # Records of ended connections must let go of their sockets.
        fds = len(os.listdir("/proc/%d/fd" % self.miner.proc.pid))
        self.assertLess(fds, 16, "open descriptors: %d" % fds)
        if reset_difficulty:
            self.pool.set_difficulty(self.difficulty)
        job = self.pool.new_job()
        self.wait_share(job.job_id, share_timeout)
        bad = [s for s in self.pool.rejected() if s.params[1] == job.job_id]
        self.assertEqual(bad, [], "rejected shares of the fresh job")
        self.assertTrue(self.miner.alive())
        self.assert_no_sanitizer_report()

    def assert_no_sanitizer_report(self):
        log = self.miner.text()
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, log, log[-6000:])

    def broadcast(self, job):
        """Sends a job made by hand (kept by the pool) to every miner."""
        for c in self.subscribed():
            self.pool._send_job(c, job)


def pad_coinbase(job, size):
    """Grows the job's coinbase part 1 to about size bytes; the pool hashes
    whatever bytes it holds, so the job stays valid."""
    job.coinb1 = os.urandom(size) + job.coinb1


class BigLines(HostileCase):
    def test_baseline_shares_accepted(self):
        self.start_pool()
        self.start_miner(threads=2)
        self.wait_connected()
        self.wait_share(self.pool.current.job_id)
        self.assert_healthy()
        self.assertEqual(self.pool.rejected(), [])

    def test_five_mib_notify_read_whole_and_mined(self):
        self.start_pool()
        self.start_miner()
        self.wait_connected()
        job = self.pool.new_job(broadcast=False)
        pad_coinbase(job, (5 * MiB) // 2)  # hex doubles it: a line just over 5 MiB
        self.broadcast(job)
        self.wait_until(lambda: "new job %s " % job.job_id in self.miner.text(), 60,
                        "the 5 MiB job was not taken in")
        self.wait_share(job.job_id, 120)
        self.assertEqual([s for s in self.pool.rejected() if s.params[1] == job.job_id], [])
        self.assert_healthy()

    def test_line_over_64_mib_ends_connection_then_reconnects(self):
        self.start_pool()
        self.start_miner()
        conn = self.wait_connected()
        chunk = b"a" * MiB
        sent = 0
        # Keep sending without a line feed until the miner hangs up; it must
        # do so soon after 64 MiB (what sits in socket buffers aside).
        # The pool's write lock keeps its answers to shares from putting a
        # line feed into the middle of this line.
        with conn.wlock:
            while sent < 160 * MiB:
                try:
                    conn.sock.sendall(chunk)
                except OSError:
                    break
                sent += len(chunk)
                if sent > 64 * MiB and "line too long" in self.miner.text():
                    break
        self.assertLess(sent, 160 * MiB, "the miner kept reading an endless line")
        self.wait_until(lambda: re.search(r"connection lost: .*line too long; reconnecting in 5s",
                                          self.miner.text()), 60, "no 'line too long'")
        self.wait_connected(2)
        self.assert_healthy()

    def test_two_mib_of_open_brackets_skipped(self):
        self.start_pool()
        self.start_miner()
        conn = self.wait_connected()
        conn.send_raw(b"[" * (2 * MiB) + b"\n")
        conn.send_raw(b'{"id":null,"method":"mining.notify","params":' + b"[" * MiB + b"\n")
        self.assert_healthy()
        self.assertEqual(len(self.authorized_connections()), 1, "the connection was dropped")


if __name__ == "__main__":
    unittest.main()
