#!/usr/bin/env python3
"""Instructions each nonce-scan form runs per nonce, counted under QEMU's
user-mode emulator: for the ARM builds, whose speed cannot be measured on
the build machine and whose ranking should not rest on emulated timings.

Runs velk-scan (tools/bench/scan.cpp) with one form twice, over two counts
of nonces, under the emulator with QEMU's log of every translated block
(its instructions) and of every block it executes (-d in_asm,exec,nochain:
chained blocks would run unlogged). The difference of the two runs'
totals, over the difference of their nonces, is what each further nonce
costs: start-up, the self-test and the set-up of the scan cancel out.

What is counted is instructions, not time: a load, a vector operation on
two 64-bit halves (Cortex-A7) and a SHA-2 instruction all count one.

usage: emulated_count.py [--emulator qemu-arm] [--cpu max] VELK_SCAN FORM...
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# Both multiples of every form's step (1 to 8 nonces, and 3): no step runs
# nonces past the end of a run.
SHORT, LONG = 2400, 4800


def executed(emulator, cpu, program, form, nonces, log):
    """Guest instructions the run executes, from QEMU's log."""
    r = subprocess.run([emulator, "-cpu", cpu, "-d", "in_asm,exec,nochain", "-D", log, program,
                        form, str(nonces)], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True)
    if r.returncode != 0:
        raise SystemExit(f"{form} on {cpu}: {r.stderr.strip() or f'exit status {r.returncode}'}")
    size = {}  # block start -> its instructions, as last translated
    block = None
    total = 0
    insn = re.compile(r"0x([0-9a-f]+):\s")
    trace = re.compile(r"^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/")
    with open(log, errors="replace") as f:
        for line in f:
            if line.startswith("IN:"):
                block = None
                continue
            m = insn.match(line)
            if m:
                if block is None:
                    block = int(m.group(1), 16)
                    size[block] = 0
                size[block] += 1
                continue
            m = trace.match(line)
            if m:
                total += size[int(m.group(1), 16)]
    return total


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--emulator", default="qemu-arm")
    p.add_argument("--cpu", default="max")
    p.add_argument("program")
    p.add_argument("forms", nargs="+")
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="velk-count-") as tmp:
        log = os.path.join(tmp, "qemu.log")
        for form in a.forms:
            short = executed(a.emulator, a.cpu, a.program, form, SHORT, log)
            long = executed(a.emulator, a.cpu, a.program, form, LONG, log)
            print(f"{form:12s} {(long - short) / (LONG - SHORT):8.1f} instructions per nonce")
    return 0


if __name__ == "__main__":
    sys.exit(main())
