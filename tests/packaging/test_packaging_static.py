"""The static Linux tarball: built once with cpack from the static build
tree, then checked as a user of another distribution receives it: its name
and contents, programs that link no shared library and carry the hardening
of the Debian build, and the programs run where they will run. The x86-64
ones run inside minimal Debian 11 (bullseye) and Debian 13 (trixie)
systems (scripts/debian-roots) against the bundled test pool outside,
named by host name, so that the C library's name lookup is the one linked
in; the arm64 and armhf ones run under the emulator against the same pool.

Environment (set by ctest): VELK_SOURCE_DIR, VELK_BUILD_DIR, VELK_CPACK,
VELK_VERSION, VELK_PACKAGE_FILE, VELK_MINER, VELK_BENCH, VELK_READELF,
VELK_NM, VELK_SYSTEM_PROCESSOR and in a cross build VELK_EMULATOR (the
command that runs the target's programs: qemu-aarch64 or qemu-arm).
"""

import json
import os
import pathlib
import queue
import re
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest

import hardening
import notices

SOURCE = pathlib.Path(os.environ["VELK_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["VELK_BUILD_DIR"])
CPACK = os.environ.get("VELK_CPACK", "cpack")
VERSION = os.environ["VELK_VERSION"]
PACKAGE = os.environ["VELK_PACKAGE_FILE"]
EMULATOR = os.environ.get("VELK_EMULATOR", "").split()
READELF = hardening.READELF
CHROOT = shutil.which("chroot") or "/usr/sbin/chroot"

NAME = PACKAGE.removesuffix(".tar.gz")
PROGRAMS = ("velk-miner", "velk-bench")
# What the programs hold of other projects, each with its notice in licenses/.
LIBRARIES = {"glibc", "gcc-runtime", "gmp", "openssl", "fmt"}
TESTPOOL = SOURCE / "tools" / "testpool" / "testpool.py"
ROOTS = SOURCE / "scripts" / "debian-roots"
SUITES = ("bullseye", "trixie")
# The demo's payout address (scripts/demo).
ADDRESS = "RaF5i1HoZFQ4oUFSXLgJaHNT26vFSinwh74"
EASY = "1/4096"  # about 2^20 hashes a share: a few a second, also emulated
SHARES = 3  # accepted shares to wait for in each run
# Debian's armhf C library ships no start file for static PIE (rcrt1.o): the
# 32-bit ARM programs are plain static executables, at a fixed address.
STATIC_PIE = not re.fullmatch(r"arm(v\d.*)?", os.environ.get("VELK_SYSTEM_PROCESSOR", ""))

pkg = {}  # filled once by setUpModule


def run(cmd, timeout=60, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kwargs)


def setUpModule():
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="velk-tgz-"))
    pkg["tmp"] = tmp
    built = run([CPACK, "-G", "TGZ", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(tmp / "out")],
                timeout=240, cwd=BUILD)
    if built.returncode != 0:
        raise RuntimeError(f"cpack failed ({built.returncode}):\n{built.stdout}\n{built.stderr}")
    pkg["tarballs"] = sorted((tmp / "out").glob("*.tar.gz"))
    if len(pkg["tarballs"]) != 1:
        raise RuntimeError(f"expected one tarball, cpack made {pkg['tarballs']}")
    with tarfile.open(pkg["tarballs"][0]) as t:
        pkg["members"] = t.getmembers()
        t.extractall(tmp / "unpacked", filter="tar")
    pkg["dir"] = tmp / "unpacked" / NAME


def tearDownModule():
    if "tmp" in pkg:
        shutil.rmtree(pkg["tmp"], ignore_errors=True)


class TarballTest(unittest.TestCase):
    def test_name_and_contents(self):
        self.assertEqual([t.name for t in pkg["tarballs"]], [PACKAGE])
        self.assertRegex(PACKAGE, rf"^velk-miner-{re.escape(VERSION)}-linux-(x86_64|arm64|armhf)\.tar\.gz$")
        files = {m.name: m.mode for m in pkg["members"]
                 if m.isfile() and not m.name.startswith(f"{NAME}/licenses/")}
        wanted = {f"{NAME}/velk-miner": 0o755, f"{NAME}/velk-bench": 0o755, f"{NAME}/README.md": 0o644,
                  f"{NAME}/LICENSE": 0o644, f"{NAME}/velk-miner.1": 0o644,
                  f"{NAME}/THIRD-PARTY.txt": 0o644}
        self.assertEqual(files, wanted)
        self.assertEqual(notices.problems(pkg["dir"], SOURCE, LIBRARIES), [])
        # Everything in the one folder; no links that could point outside it.
        for m in pkg["members"]:
            self.assertTrue(m.name == NAME or m.name.startswith(NAME + "/"), m.name)
            self.assertTrue(m.isfile() or m.isdir(), m.name)
        for text, source in (("README.md", "README.md"), ("LICENSE", "LICENSE"),
                             ("velk-miner.1", "packaging/velk-miner.1")):
            self.assertEqual((pkg["dir"] / text).read_bytes(), (SOURCE / source).read_bytes(), text)

    def test_programs_are_stripped_and_link_no_shared_library(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                program = pkg["dir"] / name
                segments = run([READELF, "-lW", str(program)]).stdout
                self.assertNotIn("INTERP", segments)  # no dynamic loader to find
                dynamic = run([READELF, "-dW", str(program)]).stdout
                self.assertNotIn("(NEEDED)", dynamic)
                self.assertNotIn(".symtab", run([READELF, "-SW", str(program)]).stdout)
                if not EMULATOR:
                    # Static PIE keeps a dynamic section (it relocates itself),
                    # which ldd words differently from a plain static program.
                    out = run(["ldd", str(program)])
                    self.assertRegex(out.stdout + out.stderr, r"statically linked|not a dynamic executable")

    def test_programs_are_hardened(self):
        for name in PROGRAMS:
            with self.subTest(program=name):
                self.assertEqual(hardening.program_problems(pkg["dir"] / name, pie=STATIC_PIE), [])
        objects = hardening.project_objects(BUILD)
        self.assertTrue(objects)
        self.assertEqual(hardening.object_problems(objects), [])


class ReadmeUnitTest(unittest.TestCase):
    """The systemd unit the README gives users of the tarball to copy."""

    def test_readme_unit_verifies_and_runs_the_unpacked_miner(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze not available")
        readme = (SOURCE / "README.md").read_text()
        section = readme[readme.index("## Install on other Linux distributions"):]
        unit = re.search(r"```ini\n(.*?)```", section, re.S).group(1)
        exec_start = re.search(r"^ExecStart=(\S+) (.*)$", unit, re.M)
        self.assertEqual(exec_start.group(1), "/opt/velk-miner/velk-miner")
        self.assertRegex(exec_start.group(2), r"^-o \S+ -u R\S*$")
        self.assertIn("DynamicUser=yes", unit)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="velk-unit-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        # In place, with the program path pointed into the unpacked tarball.
        (folder / "velk-miner.service").write_text(
            unit.replace("=/opt/velk-miner/velk-miner", f"={pkg['dir'] / 'velk-miner'}"))
        r = run(["systemd-analyze", "verify", "--man=no", str(folder / "velk-miner.service")], timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([line for line in r.stderr.splitlines() if "velk-miner" in line], [])


class Pool:
    """The bundled test pool, on a free port of 127.0.0.1, its output read
    line by line."""

    def __init__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="velk-tgz-pool-"))
        ready = self.dir / "port"
        self.proc = subprocess.Popen(
            [sys.executable, str(TESTPOOL), "--port", "0", "--difficulty", EASY, "--ready-file", str(ready)],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
        self.lines = queue.Queue()
        self.seen = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + 30
        while not ready.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the test pool did not start: " + "".join(self.drain()))
            time.sleep(0.05)
        self.port = int(ready.read_text())

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line)

    def drain(self):
        while True:
            try:
                self.seen.append(self.lines.get_nowait())
            except queue.Empty:
                return self.seen

    def wait_for_accepted(self, count, seconds):
        """True once the pool has accepted count shares, False at the deadline."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                self.seen.append(self.lines.get(timeout=0.2))
            except queue.Empty:
                continue
            if sum(" accepted" in line and "share #" in line for line in self.seen) >= count:
                return True
        return False

    def stop(self):
        """Stops the pool; its whole output, summary included."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(timeout=5)
        self.proc.stdout.close()
        text = "".join(self.drain())
        shutil.rmtree(self.dir, ignore_errors=True)
        return text


class Runs:
    """Runs the unpacked programs: in a Debian root (chroot) or under the
    emulator, with a small environment as a service manager would give."""

    def __init__(self, root=None):
        self.root = root
        self.env = {"PATH": "/usr/bin:/bin", "LANG": "C"}
        if "QEMU_CPU" in os.environ:  # the emulated CPU model, when the stage names one
            self.env["QEMU_CPU"] = os.environ["QEMU_CPU"]
        if root:
            self.inside = pathlib.Path(tempfile.mkdtemp(prefix="velk-tgz-", dir=root / "tmp"))
            shutil.copytree(pkg["dir"], self.inside / NAME)
            self.folder = "/" + str((self.inside / NAME).relative_to(root))
        else:
            self.inside = None
            self.folder = str(pkg["dir"])

    def command(self, name, *args):
        program = f"{self.folder}/{name}"
        if self.root:
            return [CHROOT, str(self.root), program, *args]
        return [*EMULATOR, program, *args]

    def cleanup(self):
        if self.inside:
            shutil.rmtree(self.inside, ignore_errors=True)


class RunTest(unittest.TestCase):
    def places(self):
        """(label, Runs) for each place this build's programs are tried."""
        if EMULATOR:
            return [("emulated", Runs())]
        if os.geteuid() != 0:
            self.fail("the Debian roots need root (chroot); CI and scripts/test run as root")
        places = []
        for suite in SUITES:
            r = run([str(ROOTS), "path", suite])
            self.assertEqual(r.returncode, 0, r.stderr + "(scripts/bootstrap --static makes them)")
            places.append((suite, Runs(pathlib.Path(r.stdout.strip()))))
        return places

    def test_miner_mines_against_the_pool_by_host_name(self):
        for label, runs in self.places():
            with self.subTest(place=label):
                self.addCleanup(runs.cleanup)
                pool = Pool()
                miner = subprocess.Popen(
                    runs.command("velk-miner", "-o", f"localhost:{pool.port}", "-u", ADDRESS, "-t", "1"),
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                    env=runs.env, text=True)
                try:
                    got = pool.wait_for_accepted(SHARES, 120 if EMULATOR else 60)
                finally:
                    miner.send_signal(signal.SIGTERM)
                    try:
                        out, _ = miner.communicate(timeout=15)
                    except subprocess.TimeoutExpired:
                        miner.kill()
                        out, _ = miner.communicate()
                    pool_out = pool.stop()
                self.assertTrue(got, f"fewer than {SHARES} shares accepted\nminer:\n{out}\npool:\n{pool_out}")
                self.assertIn(f"VelkMiner {VERSION} | pool localhost:{pool.port} |", out)
                self.assertIn(f"authorized as {ADDRESS}", out)
                summary = re.search(r"summary: (\d+) shares accepted, (\d+) rejected", pool_out)
                self.assertIsNotNone(summary, pool_out)
                self.assertGreaterEqual(int(summary.group(1)), SHARES, pool_out)
                self.assertEqual(int(summary.group(2)), 0, pool_out)

    def test_bench_runs_its_trial_and_every_kernel(self):
        # The kernel choice (CPU detection, the self-test and the timed
        # trial) runs as in the dynamic build; where it cannot find the
        # processor's features it would leave only the generic kernel.
        for label, runs in self.places():
            with self.subTest(place=label):
                self.addCleanup(runs.cleanup)
                r = run(runs.command("velk-bench", "--seconds", "0.1", "--threads", "1", "--json"),
                        timeout=300, env=runs.env)
                self.assertEqual(r.returncode, 0, r.stderr)
                report = json.loads(r.stdout)
                self.assertTrue(report.get("default"), report)
                if not EMULATOR:
                    host = run([str(BUILD / "velk-bench"), "--list"])
                    self.assertEqual(host.returncode, 0, host.stderr)
                    listed = run(runs.command("velk-bench", "--list"), env=runs.env)
                    self.assertEqual(listed.stdout, host.stdout)


if __name__ == "__main__":
    unittest.main()
