"""scripts/measure: the whole measurement set over velk-bench's JSON and
tables, in a short run. Checked for what it reports, never for which form
wins or how fast."""
import os
import pathlib
import platform
import re
import subprocess
import sys
import tempfile
import unittest

from harness import MINER

BENCH = os.path.join(os.path.dirname(MINER), "velk-bench")
SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "measure"


@unittest.skipUnless(os.path.exists(BENCH), "velk-bench not built")
@unittest.skipUnless(platform.machine() in ("x86_64", "AMD64"), "x86-64 instruction sets")
class MeasureTest(unittest.TestCase):
    def test_a_short_run_reports_every_mask(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = pathlib.Path(tmp) / "report.txt"
            # The second mask leaves only the portable form, so its section is known.
            r = subprocess.run([sys.executable, str(SCRIPT), "--quick", "--no-build", "--runs", "2",
                                "--bench", BENCH, "--masks", "none,avx512+avx2+sha", "--out", str(out)],
                               capture_output=True, text=True, timeout=600)
            self.assertEqual(r.returncode, 0, r.stderr)
            saved = out.read_text()
        sections = r.stdout.split("\n== mask ")
        self.assertEqual(len(sections), 3, r.stdout)
        self.assertTrue(sections[1].startswith("none (as this CPU)"), sections[1])
        self.assertTrue(sections[2].startswith("avx512,avx2,sha "), sections[2])

        forms = []
        for section in sections[1:]:
            choices = re.search(r"^trial's choice in each run: (.*)$", section, re.M).group(1).split(", ")
            self.assertEqual(len(choices), 2, section)
            forms.append(re.findall(r"^(\w+) +[\d.]+(?:-[\d.]+)? +[\d.]+(?:-[\d.]+)?$", section, re.M))
            self.assertLessEqual(set(choices), set(forms[-1]), section)
            share = float(re.search(r"^the choice's share of the fastest form: ([\d.]+)", section, re.M).group(1))
            self.assertTrue(0 < share <= 100, section)
            self.assertIn("start-up choice, 2 times", section)
        self.assertIn("generic", forms[0])
        self.assertEqual(forms[1], ["generic"], sections[2])
        # The saved report is the printed one followed by every raw table:
        # two runs of every form per mask, and as many on two threads if
        # there were two processors to pin to.
        self.assertTrue(saved.startswith(r.stdout.split("\nreport and raw tables:")[0]))
        per_mask = 2 * (2 if "two threads of" in r.stdout else 1)
        self.assertEqual(saved.count('"kernels"'), 2 * per_mask)


class MeasureFailureTest(unittest.TestCase):
    def test_a_failed_call_keeps_the_tables_taken_before_it(self):
        with tempfile.TemporaryDirectory() as tmp:
            # A stand-in for velk-bench that answers only the first call.
            fake = pathlib.Path(tmp) / "bench"
            fake.write_text("#!/bin/sh\n"
                            'if [ "$1" = --units ]; then echo "units table: sha256rnds2 1.0"; exit 0; fi\n'
                            'echo "no such form" >&2; exit 3\n')
            fake.chmod(0o755)
            out = pathlib.Path(tmp) / "report.txt"
            r = subprocess.run([sys.executable, str(SCRIPT), "--quick", "--no-build", "--bench", str(fake),
                                "--masks", "none", "--out", str(out)], capture_output=True, text=True, timeout=60)
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("no such form", r.stderr)
            saved = out.read_text()
        self.assertIn("\n== mask none (as this CPU)\n", saved)
        self.assertIn("measurement stopped: measure: ", saved)
        self.assertIn("== execution units\n", saved)
        self.assertIn("units table: sha256rnds2 1.0", saved)
        self.assertIn("no such form", saved)


if __name__ == "__main__":
    unittest.main()
