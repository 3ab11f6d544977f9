"""velk-bench's --ceiling figures: the build-time classification of kernel
instructions (tools/bench/kernel_code.py) and the whole path through the real
velk-bench (disassembly table, symbol lookup, traced mix, port-bound loop),
checked for what they report, never for how fast anything runs."""
import json
import os
import subprocess
import sys
import unittest

from harness import MINER, SOURCE

BENCH = os.path.join(os.path.dirname(MINER), "velk-bench")

sys.path.insert(0, os.path.join(SOURCE, "tools", "bench"))
import kernel_code  # noqa: E402


class ClassifyTest(unittest.TestCase):
    # (mnemonic, AT&T operands, class, memory flags), as objdump prints them.
    CASES = [
        ("vpaddd", "%zmm1,%zmm2,%zmm3", "add_z", 0),
        ("vpaddd", "0x0(%rip),%zmm1,%zmm1", "add_z", kernel_code.LOAD),
        ("vpaddd", "0x40(%rip){1to16},%zmm1,%zmm2", "add_z", kernel_code.LOAD),
        ("vpternlogd", "$0x96,%zmm3,%zmm2,%zmm1", "logic_z", 0),
        ("vprord", "$0x6,%zmm4,%zmm5", "shift_z", 0),
        ("vpsrld", "$0x3,%ymm4,%ymm5", "shift_y", 0),
        ("vpshufb", "%ymm1,%ymm2,%ymm3", "shuffle_y", 0),
        ("vmovdqa64", "%zmm1,%zmm2", "move_z", 0),
        ("vmovdqa64", "0x80(%rsp),%zmm2", None, kernel_code.LOAD),
        ("vmovdqa64", "%zmm2,0x80(%rsp)", None, kernel_code.STORE),
        ("vpbroadcastd", "0x0(%rip),%zmm7", None, kernel_code.LOAD),
        ("vpbroadcastd", "%eax,%zmm7", "shuffle_z", 0),
        ("paddd", "%xmm1,%xmm2", "add_xl", 0),
        ("vpaddd", "%xmm1,%xmm2,%xmm3", "add_xv", 0),
        ("palignr", "$0x4,%xmm5,%xmm6", "shuffle_xl", 0),
        ("pshufd", "$0xe,%xmm0,%xmm0", "shuffle_xl", 0),
        ("movdqa", "%xmm1,%xmm2", "move_xl", 0),
        ("movaps", "%xmm2,0x1c0(%rsp)", None, kernel_code.STORE),
        ("movq", "0x10(%rsp),%xmm1", None, kernel_code.LOAD),
        ("vmovq", "0x10(%rsp),%xmm1", None, kernel_code.LOAD),
        ("vmovd", "%xmm1,0x10(%rsp)", None, kernel_code.STORE),
        ("movd", "%xmm0,%eax", "shuffle_xl", 0),
        ("vmovd", "%eax,%xmm1", "shuffle_xv", 0),
        ("movq", "%rax,%rbx", "move_gpr", 0),
        ("sha256rnds2", "%xmm0,%xmm1,%xmm2", "sha256rnds2", 0),
        ("sha256msg1", "%xmm4,%xmm3", "sha256msg1", 0),
        ("sha256msg2", "0x10(%rsp),%xmm3", "sha256msg2", kernel_code.LOAD),
        ("add", "%ecx,%eax", "scalar", 0),
        ("ror", "$0x6,%eax", "scalar_shift", 0),
        ("rorx", "$0x6,%eax,%ecx", "scalar_shift", 0),
        ("mov", "%eax,%ecx", "move_gpr", 0),
        ("mov", "0x8(%rsp),%eax", None, kernel_code.LOAD),
        ("add", "0x8(%rsp),%eax", "scalar", kernel_code.LOAD),
        ("jne", "1a28 <f+0x1a28>", "scalar", 0),
        ("push", "%rbx", None, kernel_code.STORE),
        ("nopl", "0x0(%rax)", None, 0),
    ]

    def test_classes(self):
        for mnemonic, args, cls, mem in self.CASES:
            with self.subTest(insn=f"{mnemonic} {args}"):
                index, flags = kernel_code.classify(mnemonic, args)
                self.assertEqual(kernel_code.CLASSES[index] if index >= 0 else None, cls)
                self.assertEqual(flags, mem)

    def test_every_class_has_templates(self):
        for c in kernel_code.CLASSES:
            with self.subTest(cls=c):
                self.assertGreaterEqual(len(kernel_code.TEMPLATES[c]), 7)


@unittest.skipUnless(os.path.exists(BENCH), "velk-bench not built")
class CeilingRunTest(unittest.TestCase):
    def run_bench(self, *args):
        out = subprocess.run([BENCH, "--seconds", "0.2", "--threads", "1", "--json", *args],
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stderr)
        return json.loads(out.stdout)

    def test_generic_ceiling(self):
        # The portable kernel runs everywhere: its mix is mostly scalar, one
        # nonce per loop step, and every figure is there.
        # Per CPU second: on a machine busy with other tests, the clock and
        # the bounds then see the same core time.
        report = self.run_bench("--kernel", "generic", "--ceiling", "--repeat", "2", "--cpu-time")
        (k,) = report["kernels"]
        self.assertGreater(k["code_bytes"], 1000)
        c = k["ceiling"]
        self.assertIsNotNone(c, "no ceiling measured")
        self.assertGreater(c["port_bound"], 0)
        self.assertGreater(c["percent"], 0)
        self.assertEqual(c["nonces_per_step"], 1)
        self.assertEqual(c["sha_bound"], 0)
        self.assertLessEqual(c["hot_bytes"], k["code_bytes"])
        # Portable code: general-register work, whatever bits of SSE2 the
        # compiler chose to vectorise.
        scalar = sum(v for k, v in c["mix"].items() if k in ("scalar", "scalar_shift", "move_gpr"))
        self.assertGreater(scalar, 0.9 * c["ops_per_nonce"], c["mix"])
        self.assertNotIn("add_z", c["mix"])
        # Two SHA-256 compressions of 64 rounds cannot take fewer than a
        # thousand scalar operations.
        self.assertGreater(c["ops_per_nonce"], 1000)
        for member in ("one_worst", "one_spread", "all_worst", "all_spread"):
            self.assertIn(member, k)
        self.assertGreaterEqual(k["one"], k["one_worst"])
        # The measured clock is a core's: a chain the core shortcuts (adds of
        # an immediate, which some cores do in the renamer) reads several
        # times too fast.
        hz = report["clock_hz"]
        self.assertGreater(hz, 0.5e9)
        self.assertLess(hz, 7e9)
        self.assertAlmostEqual(k["cycles_per_nonce"], hz / k["one"], delta=0.01 * hz / k["one"])
        # No core issues more than a dozen operations a cycle: the bound in
        # cycles per nonce cannot be below the operations per nonce over that.
        self.assertGreater(hz / c["port_bound"], c["ops_per_nonce"] / 12)

    def runnable_forms(self):
        out = subprocess.run([BENCH, "--list", "--json"], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        return {f["name"] for f in json.loads(out.stdout)["forms"] if f["runs"]}

    def test_step_read_from_loops_of_each_shape(self):
        # A step's nonces are proved from the traced counts, whatever the
        # loop's shape: straight code run once a step (avx512x2), rolled
        # loops run several times a step (avx512r3), streams whose last,
        # partial step skips some of its code (shani5).
        runnable = self.runnable_forms()
        for name, step in (("avx512x2", 32), ("avx512r3", 48), ("shani5", 5)):
            with self.subTest(form=name):
                if name not in runnable:
                    self.skipTest(f"this CPU cannot run {name}")
                (k,) = self.run_bench("--kernel", name, "--ceiling")["kernels"]
                c = k["ceiling"]
                self.assertIsNotNone(c, f"no ceiling for {name}")
                self.assertEqual(c["nonces_per_step"], step)
                self.assertGreater(c["hot_bytes"], 0)
                self.assertLessEqual(c["hot_bytes"], k["code_bytes"])

    def test_hybrids_bound_over_every_kind_they_run(self):
        # A form that runs two kinds of work side by side is bound by the
        # ports of both: its counted mix, and so the loop its port bound
        # runs, holds each kind's operations for every nonce of its step,
        # the scalar stream's as well as the lanes' or the SHA streams'.
        # (form, nonces per step, a class of each kind it runs); each takes
        # tens of seconds of tracing, so one form of each pairing.
        runnable = self.runnable_forms()
        for name, step, kinds in (("shani4vap16s", 65, ("sha256rnds2", "scalar_shift")),
                                  ("avx2r4s1", 33, ("add_y", "scalar_shift"))):
            with self.subTest(form=name):
                if name not in runnable:
                    self.skipTest(f"this CPU cannot run {name}")
                (k,) = self.run_bench("--kernel", name, "--ceiling", "--cpu-time")["kernels"]
                c = k["ceiling"]
                self.assertIsNotNone(c, f"no ceiling for {name}")
                self.assertEqual(c["nonces_per_step"], step)
                for cls in kinds:
                    self.assertGreater(c["mix"].get(cls, 0), 0, c["mix"])
                # One scalar SHA-256d nonce is over a thousand general-register
                # operations (its rotates alone: 6 per round of Sigma0 and
                # Sigma1, about 600 for the rounds both hashes run), spread
                # over the step's nonces.
                scalar = sum(c["mix"].get(x, 0) for x in ("scalar", "scalar_shift"))
                self.assertGreater(scalar * step, 1000, c["mix"])
                self.assertGreater(c["port_bound"], 0)
                self.assertEqual(c["sha_bound"] > 0, "sha256rnds2" in kinds)

    def test_no_ceiling_without_the_option(self):
        (k,) = self.run_bench("--kernel", "generic")["kernels"]
        self.assertNotIn("ceiling", k)


if __name__ == "__main__":
    unittest.main()
