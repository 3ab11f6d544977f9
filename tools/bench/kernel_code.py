#!/usr/bin/env python3
"""Build step of velk-bench: what each nonce-scan kernel's machine code is made of.

Disassembles the kernel objects of the velk_chain archive with objdump and
writes a C++ header that lists, for every function in them, each
instruction's offset, length, execution class and memory use, plus the
machine code of a few instructions per class on independent registers (for
the port-bound loops velk-bench assembles at run time).

The classes are what the core's execution ports see, not what the source
says: a rotate and a shift share a class, a broadcast load is a load, an
ALU operation with a memory operand is the operation plus a load.

usage: kernel_code.py --objdump OBJDUMP --cc COMPILER --out HEADER
                      --kernels FILE[,FILE...] ARCHIVE

--kernels names the kernel sources (as kernels.cmake lists them); their
objects are the archive members read.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

# Class order is the header's numbering. X: 128-bit, legacy SSE (L) or VEX
# and EVEX (V) encoded; Y: 256-bit; Z: 512-bit.
KINDS = ["add", "logic", "shift", "shuffle", "move"]
WIDTHS = ["xl", "xv", "y", "z"]
CLASSES = ["scalar", "scalar_shift", "move_gpr"] + [f"{k}_{w}" for w in WIDTHS for k in KINDS] + [
    "sha256rnds2", "sha256msg1", "sha256msg2"]

# Destination registers the templates cycle through: many of them, so the
# loops have no dependency chain worth the name. Sources are fixed.
GPR = ["r8", "r9", "r10", "r11", "rax", "rdx", "rsi"]
XMM = [f"xmm{i}" for i in range(1, 14)]
YMM = [f"ymm{i}" for i in range(1, 14)]
# zmm16..31 only: 512-bit values in zmm0..15 make every later legacy-SSE
# instruction pay a state transition on some cores.
ZMM = [f"zmm{i}" for i in range(16, 30)]

TEMPLATES = {
    "scalar": [f"add %rcx, %{r}" for r in GPR],
    "scalar_shift": [f"rol $7, %{r}" for r in GPR],
    "move_gpr": [f"mov %rcx, %{r}" for r in GPR],
    "add_xl": [f"paddd %xmm14, %{r}" for r in XMM],
    "logic_xl": [f"pxor %xmm14, %{r}" for r in XMM],
    "shift_xl": [f"psrld $7, %{r}" for r in XMM],
    "shuffle_xl": [f"pshufd $0x1b, %xmm14, %{r}" for r in XMM],
    "move_xl": [f"movdqa %xmm14, %{r}" for r in XMM],
    "add_xv": [f"vpaddd %xmm14, %{r}, %{r}" for r in XMM],
    "logic_xv": [f"vpxor %xmm14, %{r}, %{r}" for r in XMM],
    "shift_xv": [f"vpsrld $7, %{r}, %{r}" for r in XMM],
    "shuffle_xv": [f"vpshufd $0x1b, %xmm14, %{r}" for r in XMM],
    "move_xv": [f"vmovdqa %xmm14, %{r}" for r in XMM],
    "add_y": [f"vpaddd %ymm14, %{r}, %{r}" for r in YMM],
    "logic_y": [f"vpxor %ymm14, %{r}, %{r}" for r in YMM],
    "shift_y": [f"vpsrld $7, %{r}, %{r}" for r in YMM],
    "shuffle_y": [f"vpshufb %ymm14, %{r}, %{r}" for r in YMM],
    "move_y": [f"vmovdqa %ymm14, %{r}" for r in YMM],
    "add_z": [f"vpaddd %zmm31, %{r}, %{r}" for r in ZMM],
    "logic_z": [f"vpternlogd $0x96, %zmm31, %zmm30, %{r}" for r in ZMM],
    "shift_z": [f"vprord $7, %{r}, %{r}" for r in ZMM],
    "shuffle_z": [f"vpshufd $0x1b, %zmm31, %{r}" for r in ZMM],
    "move_z": [f"vmovdqa64 %zmm31, %{r}" for r in ZMM],
    "sha256rnds2": [f"sha256rnds2 %xmm0, %xmm14, %{r}" for r in XMM],
    "sha256msg1": [f"sha256msg1 %xmm14, %{r}" for r in XMM],
    "sha256msg2": [f"sha256msg2 %xmm14, %{r}" for r in XMM],
}

ADD = {"paddd", "paddq", "psubd", "psubq", "paddb", "paddw", "pmaxud", "pminud", "pcmpeqd",
       "pcmpeqb", "pcmpgtd"}
LOGIC = {"pternlogd", "pternlogq", "pxor", "pxord", "pxorq", "pand", "pandd", "pandq", "pandn",
         "pandnd", "pandnq", "por", "pord", "porq", "pblendd", "xorps", "andps", "orps",
         "andnps", "pblendmd"}
SHIFT = {"prord", "prold", "prorq", "prolq", "psrld", "pslld", "psrad", "psrlq", "psllq",
         "psrlvd", "psllvd", "psrlw", "psllw"}
SHUFFLE_PREFIXES = ("pshuf", "palignr", "pblendw", "perm", "punpck", "pinsr", "pextr", "shufps",
                    "pslldq", "psrldq", "pbroadcast", "broadcast", "inserti", "extracti",
                    "pcmpu", "pcmpd", "pcmpq", "movmsk", "pmovmsk", "pcompress", "pexpand",
                    "unpck", "movd", "movq")
MOVES = {"movdqa", "movdqu", "movaps", "movups", "movdqa32", "movdqa64", "movdqu32", "movdqu64",
         "movdqu8", "movapd"}
SCALAR_SHIFTS = {"ror", "rol", "shr", "shl", "sar", "rorx", "shrx", "shlx", "sarx", "shld",
                 "shrd"}
LOAD, STORE = 1, 2


def operands(text):
    """AT&T operands, commas inside parentheses kept."""
    out, depth, cur = [], 0, ""
    for ch in text.split("#")[0].strip():
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        depth += ch == "("
        depth -= ch == ")"
        cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def width_of(text, vex):
    if "%zmm" in text:
        return "z"
    if "%ymm" in text:
        return "y"
    if "%xmm" in text:
        return "xv" if vex else "xl"
    return None


def classify(mnemonic, args):
    """(class index or -1, memory flags) of one instruction."""
    ops = operands(args)
    mem_dst = bool(ops) and "(" in ops[-1]
    mem_src = any("(" in o for o in ops[:-1])
    mem = (LOAD if mem_src else 0) | (STORE if mem_dst else 0)
    base = mnemonic.split()[-1] if mnemonic else ""
    if base.startswith(("nop", "xchg", "endbr", "int3", "ud2")) or base in ("data16", "cs"):
        return -1, 0
    if base.startswith("sha256"):
        return CLASSES.index(base), mem
    if base == "push":
        return -1, STORE
    if base == "pop":
        return -1, LOAD
    vex = base.startswith("v")
    stem = base[1:] if vex else base
    width = width_of(args, vex)
    # movd/movq between a vector register and memory is a plain load or
    # store in either encoding; between a vector and a general register it
    # crosses domains, which costs a shuffle slot (below).
    is_move = stem in MOVES or stem in ("movd", "movq") or \
        base in ("mov", "movl", "movabs", "movb", "movw") or \
        base.startswith(("movz", "movs")) or "broadcast" in stem
    if is_move and (mem_src or mem_dst):
        return -1, mem  # a plain load or store
    if is_move and width is None and "%k" not in args:
        return CLASSES.index("move_gpr"), mem
    if width is None or "%k" in args and not any(w in args for w in ("%xmm", "%ymm", "%zmm")):
        if base in SCALAR_SHIFTS or base.rstrip("lqwb") in SCALAR_SHIFTS:
            return CLASSES.index("scalar_shift"), mem
        return CLASSES.index("scalar"), mem
    if stem in MOVES:
        kind = "move"
    elif stem in ADD:
        kind = "add"
    elif stem in SHIFT:
        kind = "shift"
    elif stem in LOGIC:
        kind = "logic"
    elif stem.startswith(SHUFFLE_PREFIXES):
        kind = "shuffle"
    else:
        kind = "logic"  # anything else: one simple vector operation
    return CLASSES.index(f"{kind}_{width}"), mem


LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t(\S+)\s*(.*)$")
HEAD = re.compile(r"^([0-9a-f]+) <(.+)>:$")
MEMBER = re.compile(r"^(\S+):\s+file format")


def disassemble(objdump, path, members):
    text = subprocess.run([objdump, "-d", "-w", path], check=True, capture_output=True,
                          text=True).stdout
    functions, member, cur = [], "", None
    for line in text.splitlines():
        m = MEMBER.match(line)
        if m:
            member = os.path.basename(m.group(1))
            continue
        m = HEAD.match(line)
        if m:
            cur = None
            if member in members:
                cur = (m.group(2), int(m.group(1), 16), [])
                functions.append(cur)
            continue
        m = LINE.match(line)
        if m and cur:
            addr = int(m.group(1), 16)
            length = len(m.group(2).split())
            mnemonic, args = m.group(3), m.group(4)
            if mnemonic in ("data16", "cs", "rep", "lock", "notrack", "bnd", "ds"):
                parts = args.split(None, 1)
                mnemonic = parts[0] if parts else mnemonic
                args = parts[1] if len(parts) > 1 else ""
            cls, mem = classify(mnemonic, args)
            cur[2].append((addr - cur[1], length, cls, mem))
    return functions


def template_bytes(cc, objdump):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "t.s")
        obj = os.path.join(tmp, "t.o")
        with open(src, "w") as f:
            f.write(".text\n")
            for c in CLASSES:
                for insn in TEMPLATES[c]:
                    f.write(f"\t{insn}\n")
        subprocess.run([cc, "-c", "-x", "assembler", src, "-o", obj], check=True)
        text = subprocess.run([objdump, "-d", "-w", obj], check=True, capture_output=True,
                              text=True).stdout
    codes = [line for line in (LINE.match(l) for l in text.splitlines()) if line]
    codes = [m.group(2).split() for m in codes]
    out, i = {}, 0
    for c in CLASSES:
        n = len(TEMPLATES[c])
        out[c] = codes[i:i + n]
        i += n
    assert i == len(codes), "template disassembly does not match the templates"
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--objdump", required=True)
    ap.add_argument("--cc", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--kernels", required=True)
    ap.add_argument("archive")
    a = ap.parse_args()
    members = {os.path.basename(k) + ".o" for k in a.kernels.split(",") if k}
    functions = disassemble(a.objdump, a.archive, members)
    templates = template_bytes(a.cc, a.objdump)
    lines = [
        "// Generated by tools/bench/kernel_code.py from the kernel objects; do not edit.",
        "#pragma once", "#include <cstdint>", "namespace velkbench::code {",
        f"inline constexpr int kClasses = {len(CLASSES)};",
        "inline constexpr const char* kClassNames[kClasses] = {" +
        ", ".join(f'"{c}"' for c in CLASSES) + "};",
        "enum Class : int8_t { " + ", ".join(f"k_{c} = {i}" for i, c in enumerate(CLASSES)) +
        " };",
        "inline constexpr uint8_t kLoad = 1, kStore = 2;",
        "// One instruction: offset in its function, length, class (-1: none), memory use.",
        "struct Insn { uint32_t offset; uint8_t length; int8_t cls; uint8_t mem; };",
        "struct Function { const char* name; const Insn* insns; uint32_t count; };",
    ]
    for i, (name, _, insns) in enumerate(functions):
        body = ",".join(f"{{{o},{n},{c},{m}}}" for o, n, c, m in insns)
        lines.append(f"inline constexpr Insn kF{i}[] = {{{body}}};")
    lines.append("inline constexpr Function kFunctions[] = {" + ",".join(
        f'{{"{name}", kF{i}, {len(insns)}}}' for i, (name, _, insns) in enumerate(functions)) +
        "};")
    lines.append("// Machine code of each class's template instructions, each on its own"
                 " destination register.")
    lines.append("struct Template { uint8_t length; uint8_t bytes[15]; };")
    for c in CLASSES:
        body = ",".join("{%d,{%s}}" % (len(b), ",".join("0x" + x for x in b)) for b in templates[c])
        lines.append(f"inline constexpr Template kT_{c}[] = {{{body}}};")
    lines.append("struct Templates { const Template* t; int count; };")
    lines.append("inline constexpr Templates kTemplates[kClasses] = {" + ",".join(
        f"{{kT_{c}, {len(templates[c])}}}" for c in CLASSES) + "};")
    lines.append("}  // namespace velkbench::code")
    os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
    tmp = a.out + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
