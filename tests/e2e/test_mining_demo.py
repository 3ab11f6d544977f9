"""scripts/demo with the already-built miner: it mines against the bundled
test pool, every share is accepted, and it stops both programs at the end
of --duration or on an interrupt."""

import os
import signal
import subprocess
import time
import unittest

from harness import SOURCE

DEMO = os.path.join(SOURCE, "scripts", "demo")
EASY = "0.000244140625"  # 1/4096


def group_gone(pgid):
    try:
        os.killpg(pgid, 0)
    except ProcessLookupError:
        return True
    return False


class Demo(unittest.TestCase):
    def run_demo(self, *args):
        return subprocess.Popen(
            [DEMO, "--no-build", "--port", "0", "--difficulty", EASY, "-t", "1", *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            start_new_session=True)

    def finish(self, proc, timeout=30):
        try:
            out, _ = proc.communicate(timeout=timeout)
        finally:
            if not group_gone(proc.pid):
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        return out.decode()

    def test_duration(self):
        proc = self.run_demo("--duration", "8")
        out = self.finish(proc, timeout=60)
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("testpool: share #1 accepted", out)
        self.assertIn("share #1 submitted", out)
        self.assertIn("demo: every share was accepted", out)
        self.assertRegex(out, r"summary: [1-9]\d* shares accepted, 0 rejected")
        self.assertTrue(group_gone(proc.pid), "the demo left processes behind")

    def test_interrupt_stops_both(self):
        proc = self.run_demo()
        seen = b""
        deadline = time.monotonic() + 60
        while b"testpool: share #1 accepted" not in seen:
            self.assertLess(time.monotonic(), deadline, seen.decode())
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
        # As Ctrl-C in a terminal does: to every process of the group.
        os.killpg(proc.pid, signal.SIGINT)
        out = seen.decode() + self.finish(proc)
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("demo: every share was accepted", out)
        time.sleep(0.2)
        self.assertTrue(group_gone(proc.pid), "the demo left processes behind")


if __name__ == "__main__":
    unittest.main()
