"""What every end-to-end test shares: where the miner and the test pool are,
whether the miner was built with a sanitizer, the miner process itself,
payout addresses, and the log texts that several tests look for.

Standard library only.

    from harness import Miner, connection_lost, testpool, wait_for

    with Miner("127.0.0.1:%d" % port, threads=2) as miner:
        miner.wait_log(connection_lost("EOF"))

Paths
    MINER     $VELK_MINER, else build/velk-miner of this source tree
    BENCH     $VELK_BENCH, else velk-bench beside MINER (run as MINER is,
              under the emulator or Wine of a cross build)
    WINDOWS   the miner is a Windows build ($VELK_TARGET_OS "Windows", or
              MINER ends in .exe), run under Wine; a quiet miner then holds
              the Wine session while the tests run (see the end of this file)
    SOURCE    $VELK_SOURCE_DIR, else the tree this file is in
    TESTPOOL  tools/testpool/testpool.py, whose module is imported here as
              testpool (TestPool: a pool that checks every share)
Sanitizers
    SANITIZER "address", "thread" or "" for the binary under test
    SLOWDOWN  the factor by which a time limit may grow under it
    SANITIZER_MARKS  texts that start a sanitizer's report
Miner(pool_address, payout=None, threads=1, args=())
    starts MINER -o ADDRESS -u PAYOUT -t THREADS [args] (PAYOUT defaults to
    payout_address());
Miner(argv=[...]) starts MINER with exactly these arguments.
    unset=("NAME", ...) leaves those variables out of its environment.
    Standard error is collected in the background, line by line; a
    sanitizer's report ends the process.
    .payout                           the -u given (None with argv)
    .messages() -> list of str        every log message so far, without
                                      the date and time
    .wait_log(pattern, timeout=20, start=0) -> (index, message)
        the first message at or after index start that equals pattern (a
        str) or fully matches it (a compiled re); AssertionError on time-out
    .count(pattern) -> int
    .next_line(timeout) -> str or None  the next whole line, date and time
                                      included; None on time-out or end
    .text() -> str                    the whole of standard error so far
    .alive(), .status(field)          /proc/PID/status, e.g. "VmRSS"
    .descriptors() -> int             open descriptors of the miner's own
    .proc                             the subprocess.Popen
    .stop()                           kills the process (also at the end
                                      of a with-block)
Payout addresses
    payout_address(payload=bytes(20), version=0x52, corrupt_checksum=False)
    base58(data)
Log texts
    LOG_PREFIX (a pattern), VERSION, BANNER, banner(...), connected(...),
    AUTHORIZED (a pattern), authorized(...), new_job(...),
    share_difficulty(...), connection_lost(error), RECONNECT_TAIL
Pools, ports, waiting
    EASY                              a share difficulty for share counts
    closed_port()                     a port nothing listens on
    wait_for(predicate, timeout, what, miner=None)
"""

import hashlib
import os
import re
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VELK_SOURCE_DIR") or os.path.normpath(os.path.join(HERE, "..", ".."))
MINER = os.environ.get("VELK_MINER") or os.path.join(SOURCE, "build", "velk-miner")
BENCH = os.environ.get("VELK_BENCH") or os.path.join(os.path.dirname(MINER), "velk-bench")
TESTPOOL = os.path.join(SOURCE, "tools", "testpool", "testpool.py")
WINDOWS = os.environ.get("VELK_TARGET_OS") == "Windows" or MINER.lower().endswith(".exe")

sys.path.insert(0, os.path.dirname(TESTPOOL))
import testpool  # noqa: E402,F401  (the tests take it from here)


# --- Sanitizers -----------------------------------------------------------

def _sanitizer():
    """'thread', 'address' or '' for the binary under test, from the
    runtime's entry point linked into it."""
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
# A factor for time limits (never for expectations: a test that checks the
# miner waits at least so long keeps its figure).
SLOWDOWN = {"thread": 8, "address": 3}.get(SANITIZER, 1)
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                   "ERROR: LeakSanitizer", "SUMMARY: ")


# --- Payout addresses -----------------------------------------------------

BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def base58(data: bytes) -> str:
    n = int.from_bytes(data, "big")
    digits = ""
    while n:
        n, r = divmod(n, 58)
        digits = BASE58[r] + digits
    zeros = len(data) - len(data.lstrip(b"\0"))
    return "1" * zeros + digits


def payout_address(payload: bytes = bytes(20), version: int = 0x52,
                   corrupt_checksum: bool = False) -> str:
    """"R" + Base58(version, payload, first 4 bytes of SHA-256d)."""
    assert len(payload) == 20
    body = bytes([version]) + payload
    check = bytearray(hashlib.sha256(hashlib.sha256(body).digest()).digest()[:4])
    if corrupt_checksum:
        check[0] ^= 1
    return "R" + base58(body + bytes(check))


# --- Log texts --------------------------------------------------------------

VERSION = "1.0.0"
# The date and time in front of every line the miner logs.
LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
_LOG_RE = re.compile(LOG_PREFIX + "(.*)")
BANNER = "VelkMiner " + VERSION
RECONNECT_TAIL = "; reconnecting in 5s"
AUTHORIZED = re.compile(r"authorized as .*")


def banner(pool, payout, threads):
    return "%s | pool %s | payout %s | threads %d" % (BANNER, pool, payout, threads)


def connected(address):
    return "connected to " + address


def authorized(payout, extranonce1):
    return "authorized as %s (extranonce1=%s)" % (payout, extranonce1)


def connection_lost(error):
    """The reconnect loop's line for an error: the exact text for a str, a
    pattern for a compiled regular expression."""
    if isinstance(error, str):
        return "connection lost: " + error + RECONNECT_TAIL
    return re.compile("connection lost: " + error.pattern + re.escape(RECONNECT_TAIL))


def new_job(job_id, txs, threads):
    return "new job %s | txs %d | threads %d" % (job_id, txs, threads)


def share_difficulty(difficulty):
    return "share difficulty %.8f" % difficulty


# --- Pools and ports --------------------------------------------------------

# A difficulty at which about one hash in 2^18 is a share: dozens of shares
# a second, for the tests that count shares.
EASY = 1 / 16384


def closed_port():
    """A port on 127.0.0.1 that nothing listens on (bound, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- Waiting ------------------------------------------------------------------

def wait_for(predicate, timeout, what, miner=None):
    """Polls predicate until it holds. After timeout seconds, or as soon as
    the given miner has ended, fails with what (and the miner's log)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        if miner is not None and not miner.alive():
            break
        time.sleep(0.05)
    if predicate():
        return
    if miner is None:
        raise AssertionError("timed out waiting for " + what)
    state = "alive" if miner.alive() else "dead: %r" % miner.proc.returncode
    raise AssertionError("%s (miner %s)\n--- miner log (tail) ---\n%s"
                         % (what, state, miner.text()[-4000:]))


# --- The miner process ----------------------------------------------------

class Miner:
    """The one way the tests run a miner that does not end by itself (see
    the top of this file)."""

    def __init__(self, pool_address=None, payout=None, threads=1, args=(), *, argv=None,
                 unset=()):
        if argv is None:
            self.payout = payout if payout is not None else payout_address()
            argv = ["-o", pool_address, "-u", self.payout, "-t", str(threads), *args]
        else:
            self.payout = None
        env = {k: v for k, v in os.environ.items() if k not in unset}
        # A data race or memory error must end the process, so that a test
        # sees it even when it never reads the log. A killed miner never
        # runs the leak check, so that one is left off.
        env.setdefault("TSAN_OPTIONS", "halt_on_error=1 second_deadlock_stack=1")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self._lines = []     # whole lines as written
        self._messages = []  # the same without the date and time
        self._next = 0       # next_line's position in _lines
        self._ended = False
        self._cond = threading.Condition()
        self.proc = subprocess.Popen([MINER, *argv], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            m = _LOG_RE.fullmatch(line)
            with self._cond:
                self._lines.append(line)
                self._messages.append(m.group(1) if m else line)
                self._cond.notify_all()
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    def messages(self):
        with self._cond:
            return list(self._messages)

    def text(self):
        with self._cond:
            return "".join(line + "\n" for line in self._lines)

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
                for i in range(start, len(self._messages)):
                    if self._matches(pattern, self._messages[i]):
                        return i, self._messages[i]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(
                        "no log line %r within %ss; log so far:\n%s"
                        % (getattr(pattern, "pattern", pattern), timeout,
                           "\n".join(self._messages)))
                self._cond.wait(remaining)

    def next_line(self, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while self._next >= len(self._lines):
                remaining = deadline - time.monotonic()
                if self._ended or remaining <= 0:
                    return None
                self._cond.wait(remaining)
            self._next += 1
            return self._lines[self._next - 1]

    def alive(self):
        return self.proc.poll() is None

    def status(self, field):
        """A /proc/PID/status field as an integer (kB for sizes)."""
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise KeyError(field)

    def descriptors(self):
        """Open descriptors of the process. Under Wine every thread also
        holds pipes to the Wine server, which are Wine's and not counted."""
        fd_dir = "/proc/%d/fd" % self.proc.pid
        count = 0
        for name in os.listdir(fd_dir):
            if WINDOWS:
                try:
                    if os.readlink(os.path.join(fd_dir, name)).startswith("pipe:"):
                        continue
                except OSError:
                    continue  # closed meanwhile
            count += 1
        return count

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=30)
        self._reader.join(timeout=5)
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# --- Wine -------------------------------------------------------------------

def _hold_wine_session():
    """Under Wine, the first Windows program of a Wine server session starts
    Wine's own background programs (services.exe, explorer.exe, ...), and
    they inherit its standard streams: a test's pipe from that miner would
    never reach its end, and a test waiting for it would hang. So a quiet
    miner, started first with no pipe, holds the session (a closed port:
    it only retries) for as long as this process lives."""
    import atexit
    import ctypes
    import tempfile

    def die_with_parent():
        # PR_SET_PDEATHSIG, SIGKILL: a test process killed for a time-out
        # leaves nothing behind.
        ctypes.CDLL(None, use_errno=True).prctl(1, 9)

    log = tempfile.TemporaryFile()
    holder = subprocess.Popen(
        [MINER, "-o", "127.0.0.1:%d" % closed_port(), "-u", payout_address(), "-t", "1"],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
        preexec_fn=die_with_parent)
    atexit.register(holder.kill)
    # Running once it logs its banner; Wine's programs start before that.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and holder.poll() is None:
        log.seek(0)
        if b"\n" in log.read():
            break
        time.sleep(0.1)


if WINDOWS:
    _hold_wine_session()
