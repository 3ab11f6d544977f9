"""The miner under failing system calls: libfiu's fiu-run makes the libc
calls the miner makes fail at random (with an errno each call can really
return), while the share-checking test pool judges what arrives and closes
the connection every few seconds so that reconnects happen in every round.
After the fault phase the faults are switched off through fiu-ctrl and the
miner must mine normally again within one reconnect.

Each round checks, from the pool's side and from the log:
  - the process lives and does not spin: its CPU time stays within the
    worker's share of the wall time, and connections are never closer
    together than the reconnect pause;
  - every line the pool receives is one whole, well-formed request;
  - every share is valid for a job of its connection and none comes twice;
    shares the miner logs but the pool never sees are accounted for by a
    connection that ended: the one share its submitter was writing when it
    ended, whichever call failed first, and for each of the pool's own
    closes one more, sent before the miner saw the close;
  - every log line is whole, and every lost connection is logged and
    followed by the 5 s pause and a new attempt.

Which calls each round reaches: the socket goes through socket, connect,
poll, send, recv and shutdown (posix/io/net/*); the log through write(2)
(posix/io/rw/write, and write/reduce for short writes). Nothing in the
running miner reads with read(2) or uses stdio, so posix/io/rw/read/reduce
and posix/stdio/rw/* find no call to fail: those rounds check that nothing
else changes. libfiu has no failure point for name lookup, setsockopt,
getsockopt, fcntl or the clocks, and none that shortens a send or a recv;
short socket writes are tested in tests/support/net_test.cpp.

The whole test takes about three and a half minutes (eight rounds of about
25 s); it runs with the other end-to-end tests, labelled e2e and faults.
"""

import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import harness
from harness import LOG_PREFIX, SANITIZER, SANITIZER_MARKS, SLOWDOWN, Miner, testpool, wait_for

FIU_RUN = shutil.which("fiu-run")
FIU_CTRL = shutil.which("fiu-ctrl")

THREADS = 1
# A share or two a second on one thread, fewer hashes for the slower
# sanitized builds.
DIFFICULTY = {"thread": 2.0 ** -14, "address": 2.0 ** -13}.get(SANITIZER, 2.0 ** -11)
JOB_INTERVAL = 2
FAULT_SECONDS = 18
# The pool closes the miner's connection this often while faults are on.
CLOSE_EVERY = 6
PAUSE = 5

# The rounds: the failure points switched on together, at a low and a high
# probability.
ROUNDS = [
    ("socket calls", ["posix/io/net/*"]),
    ("read and write", ["posix/io/rw/*"]),
    ("short reads and writes",
     ["posix/io/rw/read/reduce", "posix/io/rw/write/reduce", "posix/io/rw/write"]),
    ("stdio", ["posix/stdio/rw/*"]),
]
PROBABILITIES = [0.02, 0.2]

# Every message the miner may log while it runs.
MESSAGES = [re.compile(p) for p in (
    r"VelkMiner \S+ \| pool \S+ \| payout \S+ \| threads \d+",
    r"connected to \S+",
    r"authorized as \S+ \(extranonce1=[0-9a-f]*\)",
    r"share difficulty \d+\.\d{8}",
    r"new job \S+ \| txs \d+ \| threads \d+",
    r"share #\d+ submitted \(job \S+ nonce=[0-9a-f]{8}\)",
    r"hashrate .* \| shares \d+ \| job .*",
    r"submit rejected: .*",
    r"connection lost: .*; reconnecting in 5s",
)]
LINE_RE = re.compile("(" + LOG_PREFIX + ")(.*)")
LOST_RE = re.compile(r"connection lost: (.*); reconnecting in 5s")
SUBMITTED_RE = re.compile(r"share #\d+ submitted .*")
AUTHORIZED_RE = re.compile(r"authorized as .*")
# A connection that ended on a failed write.
WRITE_FAILED_RE = re.compile(r"(subscribe: |authorize: )?write: .*")
# What may end a connection here, each naming the call that failed. A time
# out would mean a request that never left while the miner waited for its
# answer: the pool here always answers at once.
CAUSE_RE = re.compile(r"((subscribe|authorize): )?(EOF|(read|write)(: poll)?: .+)"
                      r"|dial tcp \S+: (socket|connect|poll): .+")


def sanitizer_runtime():
    """The path of the sanitizer runtime the miner links, or None."""
    out = subprocess.run(["ldd", harness.MINER], capture_output=True, text=True).stdout
    m = re.search(r"lib[at]san\.so\S* => (\S+)", out)
    return m.group(1) if m else None


def fiu_miner(tmp, points, probability, pool_port):
    """The miner under fiu-run with the given failure points on, and the
    fiu-ctrl prefix to reach it. The harness starts whatever MINER names;
    for this one start it is a script that execs fiu-run, which execs the
    miner, so the process the harness watches is the miner itself."""
    prefix = os.path.join(tmp, "fiu-ctrl")
    enable = " ".join("-c 'enable_random name=%s,probability=%g'" % (p, probability)
                      for p in points)
    target = shlex.quote(harness.MINER)
    if SANITIZER:
        # libfiu's malloc wrapper is called by the dynamic linker while the
        # sanitizer sets itself up, before the wrapper has found the real
        # malloc. With the sanitizer's runtime first in the preload list,
        # the linker takes the sanitizer's malloc, and the sanitizer's own
        # wrappers of send, recv and the rest call libfiu's, which call
        # libc's.
        target = "/bin/sh -c 'LD_PRELOAD=\"%s $LD_PRELOAD\" exec %s \"$@\"' sh" % (
            sanitizer_runtime(), target)
    script = os.path.join(tmp, "fiu-miner")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n"
                # ASan checks that it is the first library; here it is
                # preceded by nothing but the preloaded ones.
                'export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"\n'
                "exec %s -x -f %s %s %s \"$@\"\n" % (FIU_RUN, prefix, enable, target))
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    real = harness.MINER
    harness.MINER = script
    try:
        miner = Miner("127.0.0.1:%d" % pool_port, threads=THREADS)
    finally:
        harness.MINER = real
    return miner, prefix


def fiu_disable(prefix, pid, points):
    args = [FIU_CTRL, "-f", prefix]
    for p in points:
        args += ["-c", "disable name=" + p]
    subprocess.run(args + [str(pid)], check=True, timeout=30)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; fields[0] is field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_time(prefix):
    return time.mktime(time.strptime(prefix.strip(), "%Y/%m/%d %H:%M:%S"))


def request_problem(line):
    """Why a line the pool received is not one whole request, or None."""
    try:
        msg = json.loads(line)
    except ValueError:
        return "not JSON"
    if not isinstance(msg, dict) or sorted(msg) != ["id", "method", "params"]:
        return "not a request object"
    if not isinstance(msg["id"], int) or not isinstance(msg["params"], list):
        return "bad id or params"
    if msg["method"] not in ("mining.subscribe", "mining.authorize", "mining.submit"):
        return "unknown method"
    if not all(isinstance(p, str) for p in msg["params"]):
        return "a parameter that is not a text"
    return None


class Round:
    """One fault round: the pool, the miner under fiu-run, and the record
    of what happened, with a figure for the summary."""

    def __init__(self, tmp, points, probability):
        self.points = points
        self.accepts = []  # monotonic times of the pool's accepts
        self.pool = testpool.TestPool(port=0, difficulty=DIFFICULTY, job_interval=JOB_INTERVAL,
                                      log=self._pool_log).start()
        self.miner, self.prefix = fiu_miner(tmp, points, probability, self.pool.port)
        self.forced_closes = 0

    def _pool_log(self, line):
        if line.endswith(" connected"):
            self.accepts.append(time.monotonic())

    def close_now_and_then(self, seconds):
        """Runs the fault phase: the pool closes the newest connection every
        CLOSE_EVERY seconds."""
        end = time.monotonic() + seconds
        next_close = time.monotonic() + CLOSE_EVERY
        while time.monotonic() < end and self.miner.alive():
            time.sleep(0.1)
            if time.monotonic() >= next_close:
                next_close += CLOSE_EVERY
                conns = list(self.pool.connections)
                if conns and not conns[-1].closed:
                    conns[-1].close()
                    self.forced_closes += 1

    def stop(self):
        self.miner.stop()
        self.pool.stop()


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if harness.WINDOWS:
            # libfiu wraps the C library of a Linux program; a Windows
            # program under Wine reaches the system through Wine instead.
            raise unittest.SkipTest("libfiu cannot reach a Windows program")
        if not (FIU_RUN and FIU_CTRL):
            raise unittest.SkipTest("fiu-run and fiu-ctrl are not installed (fiu-utils)")
        if not os.path.exists("/usr/lib/fiu/fiu_posix_preload.so"):
            raise unittest.SkipTest("libfiu0's preload library is not installed")
        if SANITIZER and not sanitizer_runtime():
            raise unittest.SkipTest("the sanitizer's runtime is linked statically")
        cls.figures = []

    @classmethod
    def tearDownClass(cls):
        for f in getattr(cls, "figures", []):
            print(f)

    def test_rounds(self):
        for name, points in ROUNDS:
            for probability in PROBABILITIES:
                with self.subTest(faults=name, probability=probability):
                    self.run_round(name, points, probability)

    def run_round(self, name, points, probability):
        tmp = tempfile.mkdtemp(prefix="velk-faults-")
        r = Round(tmp, points, probability)
        try:
            pid = r.miner.proc.pid
            cpu0, wall0 = cpu_seconds(pid), time.monotonic()
            r.close_now_and_then(FAULT_SECONDS)
            self.assertTrue(r.miner.alive(), "the miner died under faults:\n" + r.miner.text()[-4000:])
            fiu_disable(r.prefix, pid, points)
            faults_off = time.monotonic()
            lines_at_off = len(r.miner.text().splitlines())
            conns_at_off = len(r.pool.connections)

            # Mining again within one reconnect: a connection made after the
            # faults stopped gets shares accepted, and the one in flight is
            # the only one that may still be lost.
            def recovered():
                for conn in list(r.pool.connections)[conns_at_off - 1:]:
                    ok = [s for s in r.pool.accepted() if s.conn is conn and s.time > faults_off]
                    if len(ok) >= 3:
                        return True
                return False

            wait_for(recovered, (2 * PAUSE + 20) * SLOWDOWN, "shares after the faults stopped",
                     r.miner)
            time.sleep(2)
            cpu1, wall1 = cpu_seconds(pid), time.monotonic()
            self.assertTrue(r.miner.alive())
            text = r.miner.text()
            after_off = text.splitlines()[lines_at_off:]
            lost_after = [l for l in after_off if LOST_RE.search(l)]
            self.assertLessEqual(len(lost_after), 1,
                                 "more than one reconnect after the faults stopped:\n"
                                 + "\n".join(after_off))
            # The whole log, read once the miner has ended, and the pool's
            # count once it no longer receives: the two then describe the
            # same stretch of mining.
            r.stop()
            self.check(r, r.miner.text(), cpu1 - cpu0, wall1 - wall0, name, probability)
        finally:
            r.stop()
            shutil.rmtree(tmp, ignore_errors=True)

    def check(self, r, text, cpu, wall, name, probability):
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, text)

        # Never spins: the worker's share of the wall time (the reconnect
        # pauses leave it idle), with room for the reading and reporting
        # threads; a busy loop would take a whole core more.
        self.assertLess(cpu, (THREADS + 0.5) * wall + 1,
                        "CPU %.1f s in %.1f s of wall time" % (cpu, wall))
        gaps = [b - a for a, b in zip(r.accepts, r.accepts[1:])]
        self.assertTrue(all(g >= PAUSE - 0.5 for g in gaps),
                        "connections closer than the reconnect pause: %r" % gaps)

        # The log: whole lines of known messages.
        lost, submitted, write_failures = [], 0, 0
        # Connections that ended after their handshake, when their submitter
        # had started, and whether the current one has got that far.
        mined_ends, mining = 0, False
        attempts = []  # (time, kind) of each "connected" or "lost" line
        for line in text.splitlines():
            m = LINE_RE.fullmatch(line)
            self.assertIsNotNone(m, "a log line without its date and time: %r" % line)
            message = m.group(2)
            self.assertIsNone(re.search(LOG_PREFIX, message), "two log lines run together: %r" % line)
            self.assertTrue(any(p.fullmatch(message) for p in MESSAGES), "a torn log line: %r" % line)
            when = log_time(m.group(1))
            if message.startswith("connected to "):
                attempts.append((when, "connected"))
            if AUTHORIZED_RE.fullmatch(message):
                mining = True
            lm = LOST_RE.fullmatch(message)
            if lm:
                lost.append(lm.group(1))
                mined_ends += mining
                mining = False
                self.assertIsNotNone(CAUSE_RE.fullmatch(lm.group(1)), "a cause that does not "
                                     "name the failed call: %r" % lm.group(1))
                self.assertNotIn("timeout", lm.group(1))
                attempts.append((when, "lost"))
                if WRITE_FAILED_RE.fullmatch(lm.group(1)):
                    write_failures += 1
            if SUBMITTED_RE.fullmatch(message):
                submitted += 1
        # Each lost connection is followed by the pause, then a new attempt
        # (a connection, or a connect that failed in turn); the clock in
        # the log has whole seconds.
        for (t0, k0), (t1, _) in zip(attempts, attempts[1:]):
            if k0 == "lost":
                self.assertGreaterEqual(t1 - t0, PAUSE - 1, "no pause after a lost connection")
        # Every connection the pool saw end was logged as lost.
        self.assertGreaterEqual(len(lost), len(r.pool.connections) - 1,
                                "connections ended without a log line:\n" + text[-4000:])

        # The pool's side: whole requests, valid shares, none twice.
        for conn in r.pool.connections:
            ids = []
            for raw in conn.lines:
                problem = request_problem(raw)
                self.assertIsNone(problem, "%s: %r" % (problem, raw))
                msg = json.loads(raw)
                if msg["method"] == "mining.submit":
                    ids.append(msg["id"])
            self.assertEqual(len(ids), len(set(ids)), "a submit id sent twice")
        rejected = [(s.reason, s.params) for s in r.pool.rejected()]
        self.assertEqual(rejected, [])
        received = len(r.pool.shares)
        self.assertGreater(received, 0)
        # Shares that the miner logged and the pool never saw: each went
        # down with a connection. The submitter checks that its connection
        # lasts before each share, and logs a share once its write has
        # returned, failed or not: when the reading thread ends the
        # connection (a failed read, or the pool's close) between the two,
        # the write fails on the shut socket, so every connection that ends
        # may take the share in flight with it. A share written after the
        # pool's close and before the miner saw it goes out into a socket
        # that no one reads.
        missing = submitted - received
        # The miner is killed at an arbitrary instant: each worker may have
        # sent a share whose log line it had not yet written.
        self.assertGreaterEqual(missing, -THREADS,
                                "shares the pool got that the log does not show")
        self.assertLessEqual(missing, mined_ends + r.forced_closes,
                             "shares lost without a trace (%d connections ended while mining, "
                             "%d closed by the pool; causes %r):\n%s"
                             % (mined_ends, r.forced_closes, lost, text[-4000:]))
        self.figures.append(
            "faults %-22s p=%-4g: %2d connections lost (%d closed by the pool, %d on a failed "
            "write), %4d shares accepted, %d rejected, %d sent into a closed connection, "
            "%.0f%% CPU of %.0f s"
            % (name, probability, len(lost), r.forced_closes, write_failures, received,
               len(rejected), missing, 100 * cpu / wall, wall))


if __name__ == "__main__":
    unittest.main()
