"""The fixture of the hostile-pool tests (test_hostile*.py,
test_late_share.py): a share-checking pool (tools/testpool), a proxy that
lets a test inject bytes, cut or reset the connection, or keep the pool
silent, and the miner, with the checks that follow every scenario: alive,
resident memory and descriptors bounded, no sanitizer report, and a fresh
job mined to a share that the pool accepts.

Time limits grow with the sanitizer's slowdown (they are limits, never
expectations). VELK_LONG_TESTS=1 runs the long variants.
"""
import os
import socket
import threading
import unittest

from harness import Miner, SANITIZER, SANITIZER_MARKS, SLOWDOWN, payout_address, testpool, wait_for

LONG = os.environ.get("VELK_LONG_TESTS") == "1"
MiB = 1 << 20

# Resident memory the miner may hold after a scenario. A sanitizer keeps
# shadow memory and a quarantine of freed blocks, so its bound is looser;
# what matters is that the figure does not follow what the pool sent.
RSS_LIMIT_KIB = (1024 if SANITIZER else 192) * 1024

# A share every second or so on one thread: 2^22 hashes per share for a
# plain build, fewer for the slower sanitized ones.
DIFFICULTY = {"thread": 2.0 ** -14, "address": 2.0 ** -12}.get(SANITIZER, 2.0 ** -10)

ADDRESS = payout_address(bytes(range(40, 60)))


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
        self.miner = Miner("127.0.0.1:%d" % (port or self.pool.port), payout=ADDRESS,
                           threads=threads)
        self.addCleanup(self.miner.stop)
        return self.miner

    def wait_until(self, cond, timeout, what):
        """Polls cond until it holds; the limit grows with the sanitizer's
        slowdown. Fails with the miner's log when it does not."""
        wait_for(cond, timeout * SLOWDOWN, what, getattr(self, "miner", None))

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
        fds = self.miner.descriptors()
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
