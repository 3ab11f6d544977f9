"""The Windows package: the zip built once with cpack from the Windows build
tree, then checked as a user receives it: its name and contents, the
programs' import tables (nothing but what every Windows has), and the
programs run from the unpacked folder alone, under Wine.

Environment (set by ctest): VELK_SOURCE_DIR, VELK_BUILD_DIR, VELK_CPACK,
VELK_VERSION, VELK_OBJDUMP (the MinGW objdump), VELK_EMULATOR (the command
that runs a Windows program: Wine with the build tree's prefix).
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import notices

SOURCE = pathlib.Path(os.environ["VELK_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["VELK_BUILD_DIR"])
CPACK = os.environ.get("VELK_CPACK", "cpack")
VERSION = os.environ["VELK_VERSION"]
OBJDUMP = os.environ.get("VELK_OBJDUMP") or "x86_64-w64-mingw32-objdump"
EMULATOR = os.environ.get("VELK_EMULATOR", "").split()

NAME = f"velk-miner-{VERSION}-windows-x86_64"
PROGRAMS = ("velk-miner.exe", "velk-bench.exe")
# What the programs hold of other projects, each with its notice in licenses/.
LIBRARIES = {"mingw-w64", "gcc-runtime", "gmp", "openssl", "fmt"}

# DLLs that every 64-bit Windows 10 and 11 has in its system folder. The
# compiler's own (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) and any
# library's are not among them: those must be linked in.
SYSTEM_DLLS = {
    "kernel32.dll", "msvcrt.dll", "ws2_32.dll", "advapi32.dll", "shell32.dll", "user32.dll",
    "bcrypt.dll", "crypt32.dll", "ntdll.dll",
    # The API set of WaitOnAddress, which the share submitter sleeps on
    # (Windows 8 and later; the loader maps it to the system's own DLL).
    "api-ms-win-core-synch-l1-2-0.dll",
}

pkg = {}  # filled once by setUpModule


def run(cmd, timeout=60, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kwargs)


def setUpModule():
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="velk-zip-"))
    pkg["tmp"] = tmp
    built = run([CPACK, "-G", "ZIP", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(tmp / "out")],
                timeout=240, cwd=BUILD)
    if built.returncode != 0:
        raise RuntimeError(f"cpack failed ({built.returncode}):\n{built.stdout}\n{built.stderr}")
    pkg["zips"] = sorted((tmp / "out").glob("*.zip"))
    if len(pkg["zips"]) == 1:
        with zipfile.ZipFile(pkg["zips"][0]) as z:
            z.extractall(tmp / "unpacked")
    pkg["dir"] = tmp / "unpacked" / NAME


def tearDownModule():
    if "tmp" in pkg:
        shutil.rmtree(pkg["tmp"], ignore_errors=True)


def imported_dlls(program):
    """The DLL names of a PE file's import table, as objdump -p lists them."""
    r = run([OBJDUMP, "-p", str(program)])
    assert r.returncode == 0, r.stderr
    return r.stdout, re.findall(r"^\s*DLL Name: (\S+)", r.stdout, re.M)


def run_program(name, *args, timeout=60):
    """Runs a program of the unpacked zip from its folder, as a user would."""
    return run([*EMULATOR, str(pkg["dir"] / name), *args], timeout=timeout, cwd=pkg["dir"])


class ZipTest(unittest.TestCase):
    def test_name_and_contents(self):
        self.assertEqual([z.name for z in pkg["zips"]], [f"{NAME}.zip"])
        with zipfile.ZipFile(pkg["zips"][0]) as z:
            files = {n for n in z.namelist() if not n.endswith("/") and not n.startswith(f"{NAME}/licenses/")}
        wanted = {f"{NAME}/{f}" for f in (*PROGRAMS, "README.md", "LICENSE.txt", "RUN.txt", "THIRD-PARTY.txt")}
        self.assertEqual(files, wanted)
        self.assertEqual(notices.problems(pkg["dir"], SOURCE, LIBRARIES), [])
        # The texts are the repository's own.
        self.assertEqual((pkg["dir"] / "README.md").read_bytes(), (SOURCE / "README.md").read_bytes())
        self.assertEqual((pkg["dir"] / "LICENSE.txt").read_bytes(), (SOURCE / "LICENSE").read_bytes())

    def test_run_text_gives_a_powershell_and_a_cmd_line(self):
        text = (pkg["dir"] / "RUN.txt").read_text(encoding="ascii")
        commands = [line.strip() for line in text.splitlines() if "velk-miner.exe -o" in line]
        # PowerShell runs nothing from the current folder without the .\ prefix.
        self.assertEqual(len(commands), 2, text)
        self.assertTrue(commands[0].startswith(".\\velk-miner.exe -o "), commands)
        self.assertTrue(commands[1].startswith("velk-miner.exe -o "), commands)
        for c in commands:
            self.assertRegex(c, r" -u \S+$")

    def test_programs_are_stripped_x86_64_console_programs_importing_only_windows_dlls(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                headers, dlls = imported_dlls(pkg["dir"] / name)
                # The file header and the optional header only: the rest is tables.
                headers = headers[:headers.index("The Data Directory")]
                self.assertRegex(headers, r"file format pei-x86-64")
                self.assertRegex(headers, r"Subsystem\s+00000003\s+\(Windows CUI\)")
                self.assertRegex(headers, r"\n\tsymbols stripped\n")
                self.assertIn("KERNEL32.dll", dlls)
                if name == "velk-miner.exe":
                    self.assertIn("WS2_32.dll", dlls)
                outside = sorted(d for d in dlls if d.lower() not in SYSTEM_DLLS
                                 and not d.lower().startswith("api-ms-win-crt-"))
                self.assertEqual(outside, [], dlls)


    def test_programs_have_aslr_high_entropy_aslr_and_dep(self):
        # MinGW's linker sets these by default; a changed default or flag
        # would silently give programs that load at a fixed address.
        wanted = {"DYNAMIC_BASE": 0x40, "HIGH_ENTROPY_VA": 0x20, "NX_COMPAT": 0x100}
        for name in PROGRAMS:
            with self.subTest(program=name):
                headers, _ = imported_dlls(pkg["dir"] / name)
                flags = int(re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", headers, re.M).group(1), 16)
                for flag, bit in wanted.items():
                    self.assertTrue(flags & bit, f"{flag} missing from {flags:#x}")
                # Without its relocations a program cannot be moved, whatever the flags say.
                self.assertNotIn("relocations stripped", headers[:headers.index("Time/Date")])
                self.assertRegex(headers, r"Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation Directory")


class StackAlignmentTest(unittest.TestCase):
    """GCC cannot realign the stack for 32- and 64-byte vectors on Windows
    (GCC bug 54412), so an aligned move of a ymm or zmm register to or from
    a stack slot may fault; the build has the assembler write every aligned
    vector move unaligned. No such move may be left in the programs, except
    in a function that aligns the stack pointer itself (OpenSSL's assembly
    in velk-bench does)."""

    ALIGNED_STACK_MOVE = re.compile(
        r"\tvmov(?:dqa|dqa32|dqa64|aps|apd)\s+\S*%[yz]mm\S*\(%r[sb]p\)|"
        r"\tvmov(?:dqa|dqa32|dqa64|aps|apd)\s+\S*\(%r[sb]p\)\S*%[yz]mm")
    ALIGNS_STACK = re.compile(r"\tand\s+\$0xf+[0-9a-f]*0,%rsp")

    def faulting_moves(self, disassembly):
        """(function, instruction) of each aligned wide stack move in a
        function that does not align the stack itself."""
        found = []
        functions = re.split(r"\n(?=[0-9a-f]+ <[^>]+>:\n)", disassembly)
        self.assertGreater(len(functions), 1, "no function names: a stripped program?")
        for body in functions:
            if not self.ALIGNS_STACK.search(body):
                name = re.match(r"[0-9a-f]+ <([^>]+)>:", body)
                found += [(name and name.group(1), m) for m in self.ALIGNED_STACK_MOVE.findall(body)]
        return found

    def test_rule_on_a_sample(self):
        sample = ("0000000140001000 <kernel>:\n   140001000:\tvmovdqa64 %zmm3,0x40(%rsp)\n"
                  "   140001008:\tvmovdqu64 %zmm3,0x80(%rsp)\n\n"
                  "0000000140002000 <hand_aligned>:\n   140002000:\tand    $0xffffffffffffffc0,%rsp\n"
                  "   140002004:\tvmovdqa %ymm4,(%rsp)\n")
        self.assertEqual(self.faulting_moves(sample), [("kernel", "\tvmovdqa64 %zmm3,0x40(%rsp)")])

    def test_no_aligned_wide_vector_move_on_an_unaligned_stack(self):
        # The build tree's programs: the zip's, stripped, have no function names.
        for name in PROGRAMS:
            with self.subTest(program=name):
                r = run([OBJDUMP, "-d", "--no-show-raw-insn", str(BUILD / name)], timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("%zmm", r.stdout)  # the AVX-512 kernels are there
                self.assertEqual(self.faulting_moves(r.stdout), [])


class RunTest(unittest.TestCase):
    """The unpacked programs, with no DLL beside them but Wine's own."""

    def test_miner_help_and_exit_statuses(self):
        cases = [
            (["-h"], 0),
            ([], 2),
            (["-u", "Rnot-an-address"], 1),
            (["-x", "1"], 2),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                r = run_program("velk-miner.exe", *args)
                self.assertEqual(r.returncode, status, r.stderr)
        usage = run_program("velk-miner.exe", "-h").stderr
        self.assertTrue(usage.startswith(f"VelkMiner {VERSION} "), usage)
        for option in ("-o", "-p", "-t", "-u"):
            self.assertIn(f"\n  {option} ", usage)

    def test_bench_measures_the_portable_kernel(self):
        r = run_program("velk-bench.exe", "--seconds", "0.2", "--threads", "1", "--kernel", "generic", "--json",
                        timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        report = json.loads(r.stdout)
        self.assertEqual([k["name"] for k in report["kernels"]], ["generic"])
        self.assertGreater(report["kernels"][0]["one"], 0)
        self.assertEqual(run_program("velk-bench.exe", "--no-such-option").returncode, 2)


if __name__ == "__main__":
    unittest.main()
