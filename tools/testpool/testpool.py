#!/usr/bin/env python3
"""A small solo Stratum v1 pool for trying velk-miner out and for its tests.

It makes up plausible block templates, hands them to every connected miner,
and checks every submitted share on its own with hashlib: the job must be
known, the extranonce2 of the announced size, the time the job's time, the
share not seen before, and the header's SHA-256d, read as a little-endian
number, at or below the share target. Nothing here shares code with the
miner: the point is an independent judge.

Standard library only. Run it with --help for the options; it can also be
imported (class TestPool) by tests that want to steer it.
"""

import argparse
import contextlib
import fractions
import hashlib
import json
import os
import random
import signal
import socket
import struct
import sys
import threading
import time

DIFF1_TARGET = 0xFFFF << 208
DEFAULT_DIFFICULTY = 1 / 64

# Stratum error codes as pools commonly send them.
ERR_OTHER = [20, "other", None]
ERR_JOB_NOT_FOUND = [21, "job not found", None]
ERR_DUPLICATE = [22, "duplicate share", None]
ERR_LOW_DIFFICULTY = [23, "low difficulty share", None]
ERR_UNAUTHORIZED = [24, "unauthorized worker", None]

MAX_LINE = 64 * 1024
KEPT_JOBS = 16


def sha256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def difficulty_to_target(difficulty):
    """floor(diff1 / d) for the exact value of d, as the miner computes it."""
    d = fractions.Fraction(difficulty)
    if d <= 0:
        raise ValueError("difficulty must be positive")
    return DIFF1_TARGET * d.denominator // d.numerator


def swap_words(data):
    """Reverses the bytes of every 4-byte group (the Stratum prevhash form)."""
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def push_data(data):
    if len(data) == 0:
        return b"\x00"
    if len(data) < 0x4C:
        return bytes([len(data)]) + data
    return b"\x4c" + bytes([len(data)]) + data


def compact_size(n):
    if n < 0xFD:
        return bytes([n])
    return b"\xfd" + struct.pack("<H", n)


class Job:
    """One block template and the pieces of it that the miner fills in."""

    def __init__(self, job_id, xn1_size, xn2_size, height, bits, version, rng):
        self.job_id = job_id
        self.prev_hash = rng.randbytes(32)  # in header byte order
        self.version = version
        self.bits = bits
        self.ntime = int(time.time()) & 0xFFFFFFFF
        self.branches = [rng.randbytes(32) for _ in range(rng.randint(1, 4))]
        self.created = time.monotonic()
        # Coinbase transaction: one input whose script holds the height, the
        # two extranonces (one push) and a tag; one pay-to-pubkey-hash output.
        tag = push_data(b"/velk-testpool/")
        height_push = push_data(struct.pack("<I", height)[:3])
        xn_len = xn1_size + xn2_size
        xn_push_op = push_data(b"\x00" * xn_len)[: -xn_len or None]
        script_len = len(height_push) + len(xn_push_op) + xn_len + len(tag)
        self.coinb1 = (
            struct.pack("<I", 1)
            + b"\x01"
            + b"\x00" * 32
            + b"\xff\xff\xff\xff"
            + compact_size(script_len)
            + height_push
            + xn_push_op
        )
        out_script = b"\x76\xa9\x14" + rng.randbytes(20) + b"\x88\xac"
        self.coinb2 = (
            tag
            + b"\xff\xff\xff\xff"
            + b"\x01"
            + struct.pack("<Q", 50 * 100_000_000)
            + compact_size(len(out_script))
            + out_script
            + struct.pack("<I", 0)
        )

    def notify_params(self, clean=True):
        return [
            self.job_id,
            swap_words(self.prev_hash).hex(),
            self.coinb1.hex(),
            self.coinb2.hex(),
            [b.hex() for b in self.branches],
            "%08x" % self.version,
            "%08x" % self.bits,
            "%08x" % self.ntime,
            clean,
        ]

    def header(self, xn1, xn2, ntime, nonce):
        root = sha256d(self.coinb1 + xn1 + xn2 + self.coinb2)
        for branch in self.branches:
            root = sha256d(root + branch)
        return (
            struct.pack("<I", self.version)
            + self.prev_hash
            + root
            + struct.pack("<III", ntime, self.bits, nonce)
        )


class Share:
    """The record of one mining.submit as the pool judged it."""

    def __init__(self, **fields):
        self.__dict__.update(fields)

    def __repr__(self):
        return "Share(%r)" % self.__dict__


class Connection:
    def __init__(self, pool, sock, peer, xn1):
        self.pool = pool
        self.sock = sock
        self.peer = peer
        self.xn1 = xn1
        self.wlock = threading.Lock()
        self.workers = set()
        self.subscribed = False
        self.target = None  # the share target announced to this miner
        self.job_targets = {}  # job id -> target in force when it was sent
        self.lines = []  # every line received, as bytes, line feed included
        self.closed = False
        self.pending = None  # lines gathered for one write (see gathered)
        # Asked to reconnect: from then on it gets no jobs or difficulty.
        self.moved = False
        self.reconnect_timer = False

    def send_obj(self, obj):
        self.send_raw(json.dumps(obj, separators=(",", ":")))

    def send_raw(self, text):
        data = text.encode() if isinstance(text, str) else text
        if not data.endswith(b"\n"):
            data += b"\n"
        with self.wlock:
            if self.pending is not None:
                self.pending.append(data)
                return
            try:
                self.sock.sendall(data)
            except OSError:
                pass

    @contextlib.contextmanager
    def gathered(self):
        """Lines sent inside the block go out in one write at its end."""
        with self.wlock:
            self.pending = []
        try:
            yield
        finally:
            with self.wlock:
                data, self.pending = b"".join(self.pending), None
                try:
                    self.sock.sendall(data)
                except OSError:
                    pass

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class TestPool:
    """The pool; start() binds and serves on threads, stop() ends it all."""

    def __init__(self, host="127.0.0.1", port=3333, difficulty=DEFAULT_DIFFICULTY,
                 job_interval=30.0, xn1_size=4, xn2_size=4, bits=0x1D00FFFF,
                 version=0x20000000, log=None, seed=None, auto_jobs=True,
                 job_after_authorize=False, reconnect_after=None):
        self.host = host
        self.port = port
        self.difficulty = difficulty
        self.job_interval = job_interval
        self.xn1_size = xn1_size
        self.xn2_size = xn2_size
        self.bits = bits
        self.version = version
        self.auto_jobs = auto_jobs
        # Where the difficulty and the first job go: by default with the
        # subscribe reply, in one write, before the authorize reply (as
        # ckpool does); else after the authorize reply.
        self.job_after_authorize = job_after_authorize
        # Seconds after its authorize at which each miner is asked to
        # reconnect (client.reconnect); None or 0: never.
        self.reconnect_after = reconnect_after
        self.log = log or (lambda line: None)
        self.rng = random.Random(seed)
        self.lock = threading.Lock()
        self.jobs = {}  # job id -> Job, the last KEPT_JOBS
        self.current = None
        self.job_counter = 0
        self.height = 800000 + self.rng.randint(0, 100000)
        self.connections = []
        self.shares = []
        self.seen = set()
        self.stopping = threading.Event()
        self.listener = None
        self.threads = []
        self.started = time.monotonic()

    # ----- life cycle -----

    def start(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((self.host, self.port))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.new_job(broadcast=False)
        self._spawn(self._accept_loop)
        if self.auto_jobs and self.job_interval and self.job_interval > 0:
            self._spawn(self._job_loop)
        return self

    def stop(self):
        self.stopping.set()
        if self.listener is not None:
            try:
                self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept()
            except OSError:
                pass
            try:
                self.listener.close()
            except OSError:
                pass
        with self.lock:
            conns = list(self.connections)
        for c in conns:
            c.close()
        for t in self.threads:
            t.join(timeout=2)

    def _spawn(self, fn, *args):
        t = threading.Thread(target=fn, args=args, daemon=True)
        t.start()
        self.threads.append(t)
        return t

    # ----- jobs and difficulty -----

    def new_job(self, broadcast=True, clean=True):
        with self.lock:
            self.job_counter += 1
            self.height += 1
            job_id = "%x" % (self.rng.getrandbits(24) << 8 | (self.job_counter & 0xFF))
            job = Job(job_id, self.xn1_size, self.xn2_size, self.height, self.bits,
                      self.version, self.rng)
            self.jobs[job_id] = job
            while len(self.jobs) > KEPT_JOBS:
                del self.jobs[next(iter(self.jobs))]
            self.current = job
            conns = self._serving()
        if broadcast:
            self.log("new job %s (%d branches)" % (job_id, len(job.branches)))
            for c in conns:
                self._send_job(c, job, clean)
        return job

    def _send_job(self, conn, job, clean=True):
        conn.job_targets[job.job_id] = conn.target
        conn.send_obj({"id": None, "method": "mining.notify",
                       "params": job.notify_params(clean)})

    def set_difficulty(self, difficulty):
        """Announces a new difficulty; it counts for the jobs sent after it."""
        with self.lock:
            self.difficulty = difficulty
            conns = self._serving()
        for c in conns:
            self._send_difficulty(c)

    def _send_difficulty(self, conn):
        conn.target = difficulty_to_target(self.difficulty)
        conn.send_obj({"id": None, "method": "mining.set_difficulty",
                       "params": [self.difficulty]})

    def _serving(self):
        """The connections that get jobs (under self.lock)."""
        return [c for c in self.connections if c.subscribed and not c.closed and not c.moved]

    def ask_to_reconnect(self, conn):
        """Sends client.reconnect in the form ckpool sends it, then, as
        ckpool does, treats the miner as gone: no more jobs or difficulty,
        the socket left open for the miner to close. Shares that still
        come are judged as ever."""
        with self.lock:
            if conn.closed or conn.moved:
                return
            conn.moved = True
        self.log("asked miner %s:%d to reconnect" % conn.peer)
        conn.send_obj({"id": None, "method": "client.reconnect", "params": []})

    def _reconnect_later(self, conn):
        if not self.stopping.wait(self.reconnect_after):
            self.ask_to_reconnect(conn)

    def send_raw(self, text):
        """Sends a line as it is to every subscribed miner (for tests)."""
        with self.lock:
            conns = [c for c in self.connections if c.subscribed and not c.closed]
        for c in conns:
            c.send_raw(text)

    def _job_loop(self):
        while not self.stopping.wait(self.job_interval):
            self.new_job()

    # ----- connections -----

    def _accept_loop(self):
        while not self.stopping.is_set():
            try:
                sock, peer = self.listener.accept()
            except OSError:
                return
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            xn1 = self.rng.randbytes(self.xn1_size)
            conn = Connection(self, sock, peer, xn1)
            with self.lock:
                self.connections.append(conn)
            self.log("miner %s:%d connected" % peer)
            self._spawn(self._serve, conn)

    def _serve(self, conn):
        buf = b""
        try:
            while not self.stopping.is_set():
                try:
                    data = conn.sock.recv(65536)
                except OSError:
                    break
                if not data:
                    break
                buf += data
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    conn.lines.append(line + b"\n")
                    self._handle_line(conn, line)
                if len(buf) > MAX_LINE:
                    self.log("miner %s:%d sent an over-long line" % conn.peer)
                    break
        finally:
            conn.close()
            try:
                conn.sock.close()
            except OSError:
                pass
            self.log("miner %s:%d disconnected" % conn.peer)

    def _handle_line(self, conn, line):
        try:
            msg = json.loads(line)
        except ValueError:
            self.log("bad JSON from miner: %r" % line[:200])
            return
        if not isinstance(msg, dict):
            return
        mid = msg.get("id")
        method = msg.get("method")
        params = msg.get("params")
        if not isinstance(params, list):
            params = []
        if method == "mining.subscribe":
            with conn.gathered():
                conn.subscribed = True
                conn.send_obj({"id": mid, "result": [
                    [["mining.set_difficulty", "1"], ["mining.notify", "1"]],
                    conn.xn1.hex(), self.xn2_size], "error": None})
                if not self.job_after_authorize:
                    self._send_start(conn)
        elif method == "mining.authorize":
            worker = params[0] if params and isinstance(params[0], str) else ""
            conn.workers.add(worker)
            conn.send_obj({"id": mid, "result": True, "error": None})
            self.log("authorized %s (extranonce1 %s)" % (worker, conn.xn1.hex()))
            if self.job_after_authorize:
                self._send_start(conn)
            if self.reconnect_after and not conn.reconnect_timer:
                conn.reconnect_timer = True
                self._spawn(self._reconnect_later, conn)
        elif method == "mining.submit":
            ok, err = self._check_share(conn, mid, params, line)
            conn.send_obj({"id": mid, "result": ok, "error": err})
        elif mid is not None:
            conn.send_obj({"id": mid, "result": None, "error": ERR_OTHER})

    def _send_start(self, conn):
        """The difficulty and the current job, for a new connection."""
        self._send_difficulty(conn)
        with self.lock:
            job = self.current
        self._send_job(conn, job)

    def _check_share(self, conn, mid, params, line):
        def judge(reason, err, **extra):
            share = Share(id=mid, params=params, line=line + b"\n", accepted=err is None,
                          reason=reason, conn=conn, time=time.monotonic(), **extra)
            with self.lock:
                self.shares.append(share)
                n_ok = sum(1 for s in self.shares if s.accepted)
            if err is None:
                self.log("share #%d accepted: job %s extranonce2 %s nonce %s hash %s" % (
                    n_ok, params[1], params[2], params[4], extra["hash"][::-1].hex()))
            else:
                self.log("share rejected (%s): %s" % (reason, json.dumps(params)))
            return (True, None) if err is None else (None, err)

        if len(params) < 5 or not all(isinstance(p, str) for p in params[:5]):
            return judge("malformed submit", ERR_OTHER)
        worker, job_id, xn2_hex, ntime_hex, nonce_hex = params[:5]
        if worker not in conn.workers:
            return judge("unauthorized worker", ERR_UNAUTHORIZED)
        with self.lock:
            job = self.jobs.get(job_id)
        if job is None or job_id not in conn.job_targets:
            return judge("job not found", ERR_JOB_NOT_FOUND)
        try:
            xn2 = bytes.fromhex(xn2_hex)
            ntime = int(ntime_hex, 16)
            nonce = int(nonce_hex, 16)
        except ValueError:
            return judge("malformed submit", ERR_OTHER)
        if len(xn2_hex) != 2 * self.xn2_size or len(xn2) != self.xn2_size:
            return judge("wrong extranonce2 size", ERR_OTHER)
        if len(ntime_hex) != 8 or ntime != job.ntime:
            return judge("ntime does not match the job", ERR_OTHER)
        if len(nonce_hex) != 8:
            return judge("malformed nonce", ERR_OTHER)
        key = (job_id, conn.xn1, xn2, ntime, nonce)
        with self.lock:
            duplicate = key in self.seen
            self.seen.add(key)
        header = job.header(conn.xn1, xn2, ntime, nonce)
        digest = sha256d(header)
        value = int.from_bytes(digest, "little")
        target = conn.job_targets[job_id]
        extra = dict(hash=digest, header=header, job=job, target=target, xn2=xn2, nonce=nonce)
        if duplicate:
            return judge("duplicate share", ERR_DUPLICATE, **extra)
        if target is None or value > target:
            return judge("low difficulty share", ERR_LOW_DIFFICULTY, **extra)
        return judge("ok", None, **extra)

    # ----- results -----

    def accepted(self):
        with self.lock:
            return [s for s in self.shares if s.accepted]

    def rejected(self):
        with self.lock:
            return [s for s in self.shares if not s.accepted]

    def summary(self):
        with self.lock:
            ok = sum(1 for s in self.shares if s.accepted)
            bad = len(self.shares) - ok
            reasons = {}
            for s in self.shares:
                if not s.accepted:
                    reasons[s.reason] = reasons.get(s.reason, 0) + 1
            conns = len(self.connections)
        elapsed = time.monotonic() - self.started
        text = "summary: %d shares accepted, %d rejected in %.0f s (%d connections, difficulty %g)" % (
            ok, bad, elapsed, conns, self.difficulty)
        if reasons:
            text += "; rejected: " + ", ".join("%s %d" % kv for kv in sorted(reasons.items()))
        return text


def difficulty_arg(text):
    """A number or a fraction such as 1/64, as the double sent to miners."""
    try:
        value = float(fractions.Fraction(text))
    except (ValueError, ZeroDivisionError):
        raise argparse.ArgumentTypeError("not a number: %r" % text)
    if not value > 0:
        raise argparse.ArgumentTypeError("must be positive")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="A solo Stratum v1 test pool that checks every share itself.")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (127.0.0.1)")
    p.add_argument("--port", type=int, default=3333,
                   help="port to listen on (3333); 0 picks a free one and prints it")
    p.add_argument("--difficulty", type=difficulty_arg, default=DEFAULT_DIFFICULTY,
                   help="share difficulty, a number or a fraction like 1/256 "
                        "(1/64: about 2^26 hashes per share)")
    p.add_argument("--job-interval", type=float, default=30.0,
                   help="seconds between new jobs (30); 0 sends only the first")
    p.add_argument("--job-after-authorize", action="store_true",
                   help="send a new miner its difficulty and first job after the "
                        "authorize reply; by default they go with the subscribe "
                        "reply, in one write, as many pools send them")
    p.add_argument("--reconnect-after", type=float, default=0, metavar="SECONDS",
                   help="ask each miner to reconnect (client.reconnect) this many "
                        "seconds after it authorized, then send it nothing more, as "
                        "pools do to move their miners (0: never)")
    p.add_argument("--extranonce1-size", type=int, default=4, help="bytes (4)")
    p.add_argument("--extranonce2-size", type=int, default=4, help="bytes (4)")
    p.add_argument("--duration", type=float, default=0,
                   help="stop after this many seconds (0: run until interrupted)")
    p.add_argument("--quiet", action="store_true", help="print only the summary")
    p.add_argument("--ready-file", metavar="PATH",
                   help="write the port number to PATH once listening (for scripts)")
    args = p.parse_args(argv)
    if not 0 <= args.extranonce1_size <= 32 or not 0 <= args.extranonce2_size <= 32:
        p.error("extranonce sizes must be 0..32")
    if args.reconnect_after < 0:
        p.error("--reconnect-after must be 0 or more")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)

    out_lock = threading.Lock()

    def log(line):
        if not args.quiet:
            with out_lock:
                sys.stdout.write("testpool: " + line + "\n")
                sys.stdout.flush()

    done = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        # A script that starts the pool in the background (scripts/demo)
        # leaves Ctrl-C to itself: an inherited "ignore" stays.
        if signal.getsignal(sig) != signal.SIG_IGN:
            signal.signal(sig, lambda *_: done.set())

    pool = TestPool(host=args.host, port=args.port, difficulty=args.difficulty,
                    job_interval=args.job_interval, xn1_size=args.extranonce1_size,
                    xn2_size=args.extranonce2_size, log=log,
                    job_after_authorize=args.job_after_authorize,
                    reconnect_after=args.reconnect_after)
    try:
        pool.start()
    except OSError as e:
        print("testpool: cannot listen on %s:%d: %s" % (args.host, args.port, e),
              file=sys.stderr, flush=True)
        return 2
    print("testpool: listening on %s:%d (difficulty %g, extranonce2 size %d, new job every %g s)"
          % (args.host, pool.port, args.difficulty, args.extranonce2_size, args.job_interval),
          flush=True)
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % pool.port)
        os.replace(tmp, args.ready_file)

    deadline = time.monotonic() + args.duration if args.duration > 0 else None
    while not done.wait(0.2):
        if deadline is not None and time.monotonic() >= deadline:
            break
    # From here on a second signal must not cut the summary short.
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, signal.SIG_IGN)
    pool.stop()
    print("testpool: " + pool.summary(), flush=True)
    return 1 if pool.rejected() else 0


if __name__ == "__main__":
    sys.exit(main())
