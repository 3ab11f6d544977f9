"""What the hardened Linux build must leave in its programs and objects,
read with readelf and nm (the target's own, in a cross build), for the
package tests: PIE, full RELRO with immediate binding and a stack that
does not execute in each program; and in the objects compiled from this
project's sources the stack protector, fortified calls and the control-flow
protection notes (x86-64: IBT and shadow stack; arm64: BTI and PAC).

The objects are read rather than the programs because a static program
holds the C library's own protected code whatever we compile, and a
stripped one has no symbols left to read.
"""

import os
import pathlib
import re
import subprocess

READELF = os.environ.get("VELK_READELF") or "readelf"
NM = os.environ.get("VELK_NM") or "nm"
PROCESSOR = os.environ.get("VELK_SYSTEM_PROCESSOR", "")


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, f"{cmd}: {r.stderr}"
    return r.stdout


def program_problems(program, pie=True):
    """What a program lacks of PIE, full RELRO, BIND_NOW and a stack that
    does not execute: a list of texts, empty when it has them all. With
    pie=False, for a static program where the C library has no start file
    for static PIE, it must instead be a plain static executable with no
    dynamic section at all, so that nothing is bound at run time."""
    problems = []
    header = run([READELF, "-hW", str(program)])
    segments = run([READELF, "-lW", str(program)])
    dynamic = run([READELF, "-dW", str(program)])
    if not pie:
        if not re.search(r"^\s*Type:\s+EXEC\b", header, re.M):
            problems.append("not a plain executable (ELF type is not EXEC)")
        if re.search(r"^\s*(DYNAMIC|INTERP)\b", segments, re.M):
            problems.append("a dynamic section or loader in a static program")
    elif not re.search(r"^\s*Type:\s+DYN\b", header, re.M):
        problems.append("not position-independent (ELF type is not DYN)")
    if not re.search(r"^\s*GNU_RELRO\b", segments, re.M):
        problems.append("no GNU_RELRO segment")
    stack = re.search(r"^\s*GNU_STACK(?:\s+\S+){5}\s+(\S+)", segments, re.M)
    if not stack or "E" in stack.group(1):
        problems.append("executable or unmarked stack")
    if pie and not re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+.*\bNOW\b|\(BIND_NOW\)", dynamic):
        problems.append("no BIND_NOW (relocations resolved lazily)")
    return problems


def project_objects(build):
    """The object files of velk-miner and velk-bench: the project's static
    libraries and the programs' own objects in the build tree."""
    build = pathlib.Path(build)
    objects = sorted(build.rglob("libvelk_*.a"))
    for target in ("velk-miner", "velk-bench"):
        objects += sorted(build.rglob(f"CMakeFiles/{target}.dir/**/*.o"))
    return objects


def object_problems(objects):
    """What the compiled objects lack: a stack protector call, a fortified
    call and, on every object, the control-flow protection note."""
    problems = []
    undefined = set()
    for obj in objects:
        undefined |= set(run([NM, "-u", "--format=just-symbols", str(obj)]).split())
    if "__stack_chk_fail" not in undefined:
        problems.append("no object calls __stack_chk_fail (no stack protector)")
    fortified = sorted(s for s in undefined if re.fullmatch(r"__\w+_chk", s) and s != "__stack_chk_fail")
    if not fortified:
        problems.append("no fortified call (__*_chk) in any object")
    if re.fullmatch(r"x86_64|AMD64|amd64", PROCESSOR):
        wanted = re.compile(r"x86 feature: IBT, SHSTK")
    elif re.fullmatch(r"aarch64|arm64", PROCESSOR):
        wanted = re.compile(r"AArch64 feature: BTI, PAC")
    else:
        wanted = None
    if wanted:
        # An archive's members are listed one after another, each with its notes.
        for obj in objects:
            notes = run([READELF, "-nW", str(obj)])
            members = re.split(r"^File: ", notes, flags=re.M)
            members = members[1:] if len(members) > 1 else members
            for member in members:
                if not wanted.search(member):
                    name = member.splitlines()[0] if member.strip() else obj.name
                    problems.append(f"{name}: no control-flow protection note ({wanted.pattern})")
    return problems
