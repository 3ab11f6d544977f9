"""velk-bench --units: every block the processor can run is timed, every
block it cannot is shown as "-" and never run (an instruction the processor
lacks would end the program), and each pair gets one of the verdicts.
Checked for what it reports, never for how fast anything runs."""
import os
import platform
import re
import subprocess
import unittest

from harness import MINER

# The Linux build's (the Windows tests reach their programs through Wine).
BENCH = os.path.join(os.path.dirname(MINER), "velk-bench")

# Each block and the /proc/cpuinfo flags it needs.
ALONE = {
    "sha256rnds2 x8": {"sha_ni", "avx"},
    "sha256msg1 x6": {"sha_ni", "avx"},
    "sha256msg2 x6": {"sha_ni", "avx"},
    "VEX-128 x24": {"avx"},
    "VEX-256 x24": {"avx2"},
    "AVX-512 x24": {"avx512f"},
    "scalar x24": {"bmi1", "bmi2"},
}
TOGETHER = {
    "rnds2 + msg1": {"sha_ni", "avx"},
    "rnds2 + msg2": {"sha_ni", "avx"},
    "rnds2 + VEX-128": {"sha_ni", "avx"},
    "rnds2 + VEX-256 (dirty ymm)": {"sha_ni", "avx", "avx2"},
    "rnds2 + VEX-256, vzeroupper": {"sha_ni", "avx", "avx2"},
    "rnds2 + AVX-512 (zmm20..)": {"sha_ni", "avx", "avx512f"},
    "rnds2 + scalar": {"sha_ni", "avx", "bmi1", "bmi2"},
    "rnds2 + VEX-128 + scalar": {"sha_ni", "avx", "bmi1", "bmi2"},
    "VEX-128 + scalar": {"avx", "bmi1", "bmi2"},
    "VEX-256 + scalar": {"avx2", "bmi1", "bmi2"},
    "AVX-512 + scalar": {"avx512f", "bmi1", "bmi2"},
}
VERDICTS = ("apart", "shared", "PENALTY: never in one loop")


def cpu_flags():
    """The processor's flags, or None where /proc/cpuinfo does not say."""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return None


@unittest.skipUnless(platform.machine() in ("x86_64", "AMD64"), "the blocks are x86-64 code")
@unittest.skipUnless(os.path.exists(BENCH), "velk-bench not built")
class UnitsTest(unittest.TestCase):
    def test_every_block_it_can_run_and_none_it_cannot(self):
        out = subprocess.run([BENCH, "--units"], capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        rows = {}
        for line in out.stdout.splitlines():
            m = re.match(r"^(\S.*?)\s{2,}(-|\d+\.\d)(?:\s+(\d+\.\d)\s+(\d+\.\d)\s+(\d+\.\d)\s+(.*))?$",
                         line)
            if m:
                rows[m.group(1)] = m.groups()[1:]
        self.assertEqual(set(rows), set(ALONE) | set(TOGETHER))
        flags = cpu_flags()
        for name, needs in list(ALONE.items()) + list(TOGETHER.items()):
            with self.subTest(block=name):
                cycles = rows[name][0]
                if flags is not None:
                    self.assertEqual(cycles != "-", needs <= flags)
                if cycles != "-":
                    self.assertGreater(float(cycles), 0)
                if name in TOGETHER and cycles != "-":
                    self.assertIn(rows[name][4], VERDICTS)


if __name__ == "__main__":
    unittest.main()
