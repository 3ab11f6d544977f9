"""velk-bench --trials: the miner's start-up choice made again and again, as
that many start-ups would make it, with the forms it picked counted.
Checked for what it reports, never for which form wins."""
import json
import os
import platform
import re
import subprocess
import unittest

from harness import MINER

# The Linux build's (the Windows tests reach their programs through Wine).
BENCH = os.path.join(os.path.dirname(MINER), "velk-bench")
HEAD = re.compile(r"^start-up choice, (\d+) times: (\d+\.\d+)-(\d+\.\d+) s of CPU time each$")


@unittest.skipUnless(os.path.exists(BENCH), "velk-bench not built")
class TrialsTest(unittest.TestCase):
    def trials(self, *args):
        out = subprocess.run([BENCH, *args], capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = [line for line in out.stdout.splitlines() if not line.startswith("hidden ")]
        m = HEAD.match(lines[0])
        self.assertIsNotNone(m, out.stdout)
        self.assertLessEqual(float(m.group(2)), float(m.group(3)))
        self.assertEqual(lines[1].split(), ["picked", "times"])
        picks = {}
        for line in lines[2:]:
            name, times = line.split()
            picks[name] = int(times)
        self.assertEqual(sum(picks.values()), int(m.group(1)), out.stdout)
        return picks

    def test_every_pick_is_a_form_this_cpu_runs(self):
        out = subprocess.run([BENCH, "--list", "--json"], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        runnable = {f["name"] for f in json.loads(out.stdout)["forms"] if f["runs"]}
        picks = self.trials("--trials", "3")
        self.assertLessEqual(set(picks), runnable)

    @unittest.skipUnless(platform.machine() in ("x86_64", "AMD64"), "x86-64 instruction sets")
    def test_hidden_sets_leave_the_portable_form(self):
        self.assertEqual(self.trials("--trials", "2", "--mask", "avx512,avx2,sha"), {"generic": 2})

    def test_a_count_of_none_is_refused(self):
        out = subprocess.run([BENCH, "--trials", "0"], capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 2)


if __name__ == "__main__":
    unittest.main()
