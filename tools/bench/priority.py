#!/usr/bin/env python3
"""What the miner's idle-priority workers leave to the rest of the machine.

Two figures, measured in one run and repeated, as worst and best:

  slowdown  a CPU-bound task at normal priority (a fixed amount of SHA-256
            in a Python process of its own) timed beside `velk-miner -t N`
            mining against the bundled test pool, over its time on the
            otherwise idle machine. With N at the core count and workers at
            normal priority, N+1 equal threads share N cores: about
            (N+1)/N. With idle-priority workers it should stay near 1.
  rate      the miner's hash rate with nothing beside it (its second
            15-second report, the first being the warm-up).

Both are taken for the miner as built and for a baseline: by default the
same binary with its workers put back to normal priority from outside
(sched_setscheduler on their thread ids, which needs root or CAP_SYS_NICE:
a thread may not leave SCHED_IDLE by itself), or with --baseline another
build of the miner, e.g. one from before the change.

The machine may be shared: the load average is printed with each round,
and the figures only mean something when it is low.

usage: priority.py [--miner build/velk-miner] [--baseline PATH] [--threads 2]
                   [--rounds 3] [--task-seconds 6]
"""

import argparse
import os
import re
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools", "testpool"))
import testpool  # noqa: E402

SCHED_IDLE = 5
# Any valid address: the shares only go to the local test pool.
PAYOUT = "RZziTjuSdDnzr4YS71QK8mHKWcN8MMmMdi8"
TASK = """
import hashlib, sys
h = b"x"
for _ in range(int(sys.argv[1])):
    h = hashlib.sha256(h).digest()
"""
RATE = re.compile(r".*hashrate ([0-9.]+) ([kMGT]?)H/s .*")
UNITS = {"": 1, "k": 1e3, "M": 1e6, "G": 1e9, "T": 1e12}


def run_task(count):
    start = time.monotonic()
    subprocess.run([sys.executable, "-c", TASK, str(count)], check=True)
    return time.monotonic() - start


def calibrate(seconds):
    count = 200_000
    while True:
        took = run_task(count)
        if took >= 0.5:
            return int(count * seconds / took)
        count *= 4


class Miner:
    """velk-miner against the pool; its log read in the background."""

    def __init__(self, path, port, threads, normal_workers):
        self.proc = subprocess.Popen(
            [path, "-o", "127.0.0.1:%d" % port, "-u", PAYOUT, "-t", str(threads)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line(lambda line: " new job " in line, 30)
        if normal_workers:
            self._workers_to_normal(threads)

    def _read(self):
        for raw in self.proc.stderr:
            with self.cond:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, match, timeout, start=0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if match(self.lines[i]):
                        return i, self.lines[i]
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise SystemExit("miner: no such line within %ss:\n%s"
                                     % (timeout, "\n".join(self.lines[-20:])))
                self.cond.wait(left)

    def _workers_to_normal(self, threads):
        deadline = time.monotonic() + 10
        moved = set()
        while len(moved) < threads and time.monotonic() < deadline:
            for tid in os.listdir("/proc/%d/task" % self.proc.pid):
                try:
                    if os.sched_getscheduler(int(tid)) == SCHED_IDLE:
                        os.sched_setscheduler(int(tid), os.SCHED_OTHER, os.sched_param(0))
                        moved.add(tid)
                except PermissionError:
                    raise SystemExit("putting the workers back to normal priority needs root "
                                     "or CAP_SYS_NICE; give a baseline build with --baseline")
                except (ProcessLookupError, FileNotFoundError):
                    pass
            time.sleep(0.05)
        if len(moved) < threads:
            raise SystemExit("found %d idle-priority workers of %d" % (len(moved), threads))

    def second_rate(self):
        """Hashes per second from the second report."""
        i, _ = self.wait_line(lambda line: RATE.fullmatch(line), 40)
        _, line = self.wait_line(lambda line: RATE.fullmatch(line), 40, start=i + 1)
        value, unit = RATE.fullmatch(line).groups()
        return float(value) * UNITS[unit]

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def spread(values):
    return "worst %s, best %s" % (values[0], values[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--miner", default=os.path.join(SOURCE, "build", "velk-miner"))
    p.add_argument("--baseline", help="another miner build to compare with")
    p.add_argument("--threads", type=int, default=os.cpu_count() or 1)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--task-seconds", type=float, default=6.0)
    args = p.parse_args()

    # A share now and then only: the pool's own checking stays out of the way.
    # The old order (job after the authorize reply), which a baseline built
    # before jobs were taken during the handshake also mines.
    pool = testpool.TestPool(port=0, difficulty=16, auto_jobs=False, job_after_authorize=True).start()
    kinds = [("idle-priority workers", args.miner, False),
             ("baseline", args.baseline, False) if args.baseline else
             ("baseline (workers at normal priority)", args.miner, True)]
    try:
        count = calibrate(args.task_seconds)
        print("task: %d SHA-256 in Python; miner -t %d; %s"
              % (count, args.threads, " vs ".join(k[0] for k in kinds)), flush=True)
        slow = {k[0]: [] for k in kinds}
        rate = {k[0]: [] for k in kinds}
        rate_ratio = []
        for r in range(args.rounds):
            load = os.getloadavg()
            alone = run_task(count)
            line = "round %d (load %.2f %.2f %.2f): task alone %.2f s" % ((r + 1,) + load + (alone,))
            for name, path, normal in kinds:
                miner = Miner(path, pool.port, args.threads, normal)
                try:
                    time.sleep(2)
                    beside = run_task(count)
                finally:
                    miner.stop()
                slow[name].append(beside / alone)
                miner = Miner(path, pool.port, args.threads, normal)
                try:
                    rate[name].append(miner.second_rate())
                finally:
                    miner.stop()
                line += "; %s: beside %.2f s (x%.3f), rate %.2f MH/s" % (
                    name, beside, beside / alone, rate[name][-1] / 1e6)
            rate_ratio.append(rate[kinds[0][0]][-1] / rate[kinds[1][0]][-1])
            print(line, flush=True)
        for name, _, _ in kinds:
            s = sorted(slow[name], reverse=True)
            q = sorted(rate[name])
            print("%s: slowdown %s; rate MH/s %s" % (
                name, spread(["x%.3f" % v for v in s]), spread(["%.2f" % (v / 1e6) for v in q])))
        print("rate, idle-priority over baseline, same round: %s"
              % spread(["%.3f" % v for v in sorted(rate_ratio)]))
    finally:
        pool.stop()


if __name__ == "__main__":
    main()
