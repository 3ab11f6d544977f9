"""The miner at its own idle priority on a machine whose every processor is
taken by busy processes of normal priority: the hashing threads get only
the crumbs the scheduler leaves them, yet the shares they find still reach
the pool and are accepted, since the connection's own threads (reading,
submitting) keep normal priority and never wait on a hashing thread.

Linux only (SCHED_IDLE); ctest runs it alone (RUN_SERIAL), since it takes
every processor for a few seconds."""

import os
import subprocess
import sys
import time
import unittest

from harness import SANITIZER, SLOWDOWN, WINDOWS, Miner, testpool, wait_for

SCHED_IDLE = 5
# A share every 2^18 hashes (fewer under a sanitizer, which hashes slower):
# the starved hashing threads still find one every second or so, while the
# warm-up at full speed does not flood the pool.
DIFFICULTY = {"thread": 2.0 ** -24, "address": 2.0 ** -20}.get(SANITIZER, 2.0 ** -18)
SHARES = 5
# Every busy process ends by itself after this, whatever becomes of the test.
HOG = "import sys, time\nend = time.monotonic() + float(sys.argv[1])\nwhile time.monotonic() < end: pass\n"


def thread_policies(pid):
    """The scheduling policy of each thread of process pid (the 41st field
    of /proc/PID/task/TID/stat)."""
    out = []
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out.append(int(fields[41 - 3]))
    return out


@unittest.skipIf(WINDOWS or not sys.platform.startswith("linux"), "SCHED_IDLE is Linux's")
class BusyMachine(unittest.TestCase):
    def test_shares_go_out_while_other_work_takes_every_processor(self):
        bound = 60 * SLOWDOWN
        pool = testpool.TestPool(port=0, difficulty=DIFFICULTY, auto_jobs=False).start()
        self.addCleanup(pool.stop)
        cpus = len(os.sched_getaffinity(0))
        hogs = [subprocess.Popen([sys.executable, "-c", HOG, str(bound + 60)])
                for _ in range(cpus)]

        def end_hogs():
            for p in hogs:
                p.kill()
            for p in hogs:
                p.wait()
        self.addCleanup(end_hogs)

        # VELK_PRIORITY left out: the default, idle-priority workers.
        miner = Miner("127.0.0.1:%d" % pool.port, threads=cpus, unset=("VELK_PRIORITY",))
        with miner:
            wait_for(lambda: sum(1 for s in pool.accepted()) >= SHARES, bound,
                     "%d accepted shares with every processor busy" % SHARES, miner)
            # It was the intended race: the hashing threads at idle
            # priority, the busy processes still running. Each worker lowers
            # its own priority as it starts, and with every processor busy
            # the last of many may start only after the first shares are in
            # (the reading thread that starts them shares the processors
            # with the busy processes), so their count is waited for.
            wait_for(lambda: thread_policies(miner.proc.pid).count(SCHED_IDLE) == cpus, bound,
                     "%d hashing threads at idle priority" % cpus, miner)
            self.assertEqual(thread_policies(miner.proc.pid).count(SCHED_IDLE), cpus)
            self.assertEqual([p.poll() for p in hogs], [None] * cpus)
            miner.stop()
        self.assertEqual(pool.rejected(), [])


if __name__ == "__main__":
    unittest.main()
