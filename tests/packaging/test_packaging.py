"""The Debian package: built once with cpack from the build tree, then
inspected as dpkg would install it (files, control data, maintainer
scripts), together with the man page, the copyright file, the service
unit, its settings file and its start script. Skips when dpkg-deb is missing (not a Debian system).

Environment (set by ctest): VELK_MINER, VELK_SOURCE_DIR, VELK_BUILD_DIR,
VELK_CPACK, VELK_VERSION, VELK_DEFAULT_POOL, VELK_HARDEN, VELK_READELF,
VELK_NM, VELK_SYSTEM_PROCESSOR, and in a cross build VELK_EMULATOR, the
command that runs the build's programs (qemu-aarch64 or qemu-arm).
"""

import gzip
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import hardening

MINER = pathlib.Path(os.environ["VELK_MINER"])
SOURCE = pathlib.Path(os.environ["VELK_SOURCE_DIR"])
BUILD = pathlib.Path(os.environ["VELK_BUILD_DIR"])
CPACK = os.environ.get("VELK_CPACK", "cpack")
VERSION = os.environ["VELK_VERSION"]
DEFAULT_POOL = os.environ.get("VELK_DEFAULT_POOL", "localhost:3333")
EMULATOR = os.environ.get("VELK_EMULATOR", "").split()

UNIT = "usr/lib/systemd/system/velk-miner.service"
START = "usr/libexec/velk-miner/velk-miner-start"
SETTINGS = "etc/default/velk-miner"
MANPAGE = "usr/share/man/man1/velk-miner.1.gz"
PROGRAM = "usr/bin/velk-miner"
COPYRIGHT = "usr/share/doc/velk-miner/copyright"
DEP5_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
HOLDER = "2026 The velk-miner developers"

# Every option of the program, with the kind its usage listing shows.
OPTIONS = {"o": "string", "p": "string", "t": "int", "u": "string"}

# The start of every log line the program writes.
LOG_LINES = [
    "VelkMiner ",
    "bad payout address: ",
    "connected to ",
    "authorized as ",
    "share difficulty ",
    "new job ",
    "share #",
    "submit rejected: ",
    "hashrate ",
    "connection lost: ",
]

# Status of the start script when no payout address is set (EX_CONFIG).
NO_PAYOUT_STATUS = 78

pkg = {}  # filled once by setUpModule


def run(cmd, timeout=60, **kwargs):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, **kwargs)


def run_program(path, *args, timeout=10):
    """Runs one of the build's programs (under the emulator in a cross build)."""
    return run([*EMULATOR, str(path), *args], timeout=timeout)


def program_architecture():
    """Debian's name for the architecture the miner was built for."""
    header = run(["readelf", "-h", str(MINER)]).stdout
    machine = re.search(r"Machine:\s+(.*)", header).group(1).strip()
    known = {"AArch64": "arm64", "Advanced Micro Devices X86-64": "amd64"}
    if machine == "ARM":
        # 32-bit ARM is two Debian architectures, told apart by the float ABI.
        flags = re.search(r"Flags:\s+(.*)", header).group(1)
        return "armhf" if "hard-float ABI" in flags else "armel"
    return known.get(machine) or run(["dpkg", "--print-architecture"]).stdout.strip()


def resolved_libraries(program):
    """soname -> the file the program's dynamic loader finds for it, as ldd
    lists them. A cross-built program's loader lists them itself, under the
    emulator."""
    headers = run(["readelf", "-l", str(program)]).stdout
    loader = re.search(r"program interpreter: (\S+)\]", headers).group(1)
    if EMULATOR:
        listing = run([*EMULATOR, loader, "--list", str(program)]).stdout
    else:
        listing = run(["ldd", str(program)]).stdout
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
    # The loader itself, which the listing names by path only: a program
    # needs it by name where it takes a symbol from it (on arm64 the stack
    # protector's guard value, __stack_chk_guard).
    resolved.setdefault(os.path.basename(loader), loader)
    return resolved


def setUpModule():
    if shutil.which("dpkg-deb") is None:
        raise unittest.SkipTest("dpkg-deb not available")
    tmp = tempfile.mkdtemp(prefix="velk-pkg-")
    pkg["tmp"] = pathlib.Path(tmp)
    out = pkg["tmp"] / "out"
    built = run([CPACK, "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"), "-B", str(out)],
                timeout=240, cwd=BUILD)
    if built.returncode != 0:
        raise RuntimeError(f"cpack failed ({built.returncode}):\n{built.stdout}\n{built.stderr}")
    debs = sorted(out.glob("*.deb"))
    if len(debs) != 1:
        raise RuntimeError(f"expected one package, cpack made {debs}")
    deb = debs[0]
    pkg["deb"] = deb
    root = pkg["tmp"] / "root"
    control = pkg["tmp"] / "control"
    for args in (["-x", str(deb), str(root)], ["-e", str(deb), str(control)]):
        r = run(["dpkg-deb", *args])
        if r.returncode != 0:
            raise RuntimeError(f"dpkg-deb {args[0]} failed: {r.stderr}")
    pkg["root"] = root
    pkg["control"] = control


def tearDownModule():
    if "tmp" in pkg:
        shutil.rmtree(pkg["tmp"], ignore_errors=True)


def deb_field(name):
    r = run(["dpkg-deb", "-f", str(pkg["deb"]), name])
    return r.stdout.strip()


def unit_settings(text):
    """[section] -> list of (key, value), keeping repeated keys."""
    sections, current = {}, None
    for raw in text.splitlines():
        line = raw.strip()
        if not line or line[0] in "#;":
            continue
        if line.startswith("["):
            current = sections.setdefault(line.strip("[]"), [])
            continue
        key, _, value = line.partition("=")
        current.append((key.strip(), value.strip()))
    return sections


def usage_listing():
    """The options listed by `velk-miner -h`: name -> (kind, help, default)."""
    r = run_program(MINER, "-h")
    listing = {}
    for m in re.finditer(r"^  -(\w+) (\w+)\n    \t(.*)$", r.stderr, re.M):
        name, kind, help_line = m.groups()
        h = re.fullmatch(r"(.*?)(?: \(default (.*)\))?", help_line)
        default = h.group(2)
        if default is not None and default.startswith('"'):
            default = default[1:-1]
        listing[name] = (kind, h.group(1), default)
    return r.returncode, listing


class PackageTest(unittest.TestCase):
    def test_name_version_architecture(self):
        arch = program_architecture()
        self.assertEqual(pkg["deb"].name, f"velk-miner_{VERSION}_{arch}.deb")
        self.assertEqual(deb_field("Package"), "velk-miner")
        self.assertEqual(deb_field("Version"), VERSION)
        self.assertEqual(deb_field("Architecture"), arch)
        self.assertRegex(deb_field("Maintainer"), r"\S+ <\S+@\S+>")
        self.assertIn("velk-miner.service", deb_field("Description"))

    def test_files_owners_and_modes(self):
        listing = run(["dpkg-deb", "-c", str(pkg["deb"])]).stdout
        entries = {}
        for line in listing.splitlines():
            fields = line.split(None, 5)
            entries[fields[5].split(" -> ")[0].removeprefix("./").rstrip("/")] = (fields[0], fields[1])
        wanted = {
            PROGRAM: "-rwxr-xr-x",
            START: "-rwxr-xr-x",
            UNIT: "-rw-r--r--",
            SETTINGS: "-rw-r--r--",
            MANPAGE: "-rw-r--r--",
            "usr/share/doc/velk-miner/README.md": "-rw-r--r--",
            "usr/share/doc/velk-miner/performance.md": "-rw-r--r--",
            "usr/share/doc/velk-miner/performance.svg": "-rw-r--r--",
            "usr/share/doc/velk-miner/performance-record.md": "-rw-r--r--",
            COPYRIGHT: "-rw-r--r--",
            "usr/bin/velk-bench": "-rwxr-xr-x",
        }
        for path, mode in wanted.items():
            with self.subTest(path=path):
                self.assertIn(path, entries)
                self.assertEqual(entries[path], (mode, "root/root"))
        # Nothing from the build machine's layout: only /usr and /etc, no /usr/local.
        for path in entries:
            self.assertRegex(path, r"^(usr|etc)(/|$)")
            self.assertFalse(path.startswith("usr/local"), path)

    def test_packaged_program_is_stripped_and_runs(self):
        sections = run(["readelf", "-S", str(pkg["root"] / PROGRAM)]).stdout
        self.assertNotIn(".symtab", sections)
        r = run_program(pkg["root"] / PROGRAM, "-h")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stderr.startswith(f"VelkMiner {VERSION} "), r.stderr)

    def test_programs_are_hardened(self):
        if os.environ.get("VELK_HARDEN", "ON").upper() in ("OFF", "0", "FALSE", "NO", ""):
            self.skipTest("built without hardening (VELK_HARDEN=OFF, as the sanitizer builds are)")
        for name in ("velk-miner", "velk-bench"):
            program = pkg["root"] / "usr/bin" / name
            with self.subTest(program=name):
                self.assertEqual(hardening.program_problems(program), [])
                # Debian's own checker reads the packaged (stripped) program's
                # dynamic symbols; it knows only the host's architecture. Two
                # of its checks cannot pass here: Debian 12's start files lack
                # the control-flow marks, so no program linked with them is
                # marked (the objects are checked for them instead), and the
                # miner has no call the compiler could fortify (its text goes
                # through {fmt}); that the fortified calls are compiled in
                # where there are some is read from the objects below.
                if shutil.which("hardening-check") and not EMULATOR:
                    r = run(["hardening-check", "--nocfprotection", "--nofortify", str(program)])
                    self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        objects = hardening.project_objects(BUILD)
        self.assertTrue(objects)
        self.assertEqual(hardening.object_problems(objects), [])

    def test_settings_file_is_a_conffile(self):
        conffiles = (pkg["control"] / "conffiles").read_text().split()
        self.assertEqual(conffiles.count("/" + SETTINGS), 1)

    def test_maintainer_scripts(self):
        for name in ("postinst", "prerm", "postrm"):
            with self.subTest(script=name):
                path = pkg["control"] / name
                self.assertTrue(os.access(path, os.X_OK))
                self.assertEqual(run(["/bin/sh", "-n", str(path)]).returncode, 0)
        # Outside a running systemd, install and removal must still succeed.
        # systemctl is kept out of reach so the test never touches the host's services.
        for name, args in (("postinst", ["configure", ""]), ("postinst", ["configure", "0.9"]),
                           ("prerm", ["remove"]), ("postrm", ["remove"]), ("postrm", ["purge"])):
            with self.subTest(script=name, args=args):
                r = run(["/bin/sh", str(pkg["control"] / name), *args],
                        env={"PATH": "/nonexistent"})
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_depends_cover_every_linked_library(self):
        depends = deb_field("Depends")
        names = {re.match(r"\s*([a-z0-9][a-z0-9+.-]*)", alt).group(1)
                 for group in depends.split(",") for alt in group.split("|")}
        self.assertRegex(depends, r"libc6 \(>= [0-9.]+\)")
        programs = [pkg["root"] / "usr/bin" / p.name for p in (pkg["root"] / "usr/bin").iterdir()]
        self.assertTrue(programs)
        for program in programs:
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]",
                                run(["readelf", "-d", str(program)]).stdout)
            self.assertIn("libc.so.6", needed)
            resolved = resolved_libraries(program)
            for soname in needed:
                with self.subTest(program=program.name, library=soname):
                    self.assertIn(soname, resolved)
                    self.assertIn(owning_package(resolved[soname]), names)


def owning_package(path):
    """The installed package that holds a library, following merged /usr."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/lib/"):
            candidates.append(p[len("/usr"):])
        elif p.startswith("/lib/"):
            candidates.append("/usr" + p)
    for p in candidates:
        r = run(["dpkg", "-S", p])
        if r.returncode == 0:
            return r.stdout.split(":")[0].strip()
    return None


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each a dict of
    field -> list of lines: the line after the colon, then each continuation
    line without its leading space, with a lone "." read as an empty line."""
    paragraphs = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t"):
                assert name is not None, f"continuation line without a field: {line!r}"
                rest = line[1:]
                fields[name].append("" if rest == "." else rest)
            else:
                name, sep, value = line.partition(":")
                assert sep and name and " " not in name, f"not a field: {line!r}"
                assert name not in fields, f"field {name} twice"
                fields[name] = [value.strip()]
        paragraphs.append(fields)
    return paragraphs


class CopyrightTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.text = (pkg["root"] / COPYRIGHT).read_text(encoding="utf-8")
        cls.paragraphs = dep5_paragraphs(cls.text)

    def test_machine_readable_and_covers_every_file(self):
        header, *rest = self.paragraphs
        self.assertEqual(header["Format"], [DEP5_FORMAT])
        self.assertEqual(header["Upstream-Name"], ["velk-miner"])
        files = [p for p in rest if "Files" in p]
        self.assertTrue(files)
        self.assertEqual(files[0]["Files"], ["*"])  # the first one covers every file
        self.assertEqual(files[0]["Copyright"], [HOLDER])
        self.assertEqual(files[0]["License"], ["Expat"])
        # Every licence a Files paragraph names has its text in a paragraph of its own.
        texts = {p["License"][0]: p["License"][1:] for p in rest if "Files" not in p}
        for p in files:
            self.assertIn(p["License"][0], texts)
            self.assertTrue(texts[p["License"][0]])

    def test_terms_are_those_of_the_repository_licence(self):
        licence = (SOURCE / "LICENSE").read_text().splitlines()
        self.assertEqual(licence[0], "MIT License")
        self.assertIn(f"Copyright (c) {HOLDER}", licence)
        terms = licence[licence.index(f"Copyright (c) {HOLDER}") + 2:]
        expat = [p for p in self.paragraphs if p.get("License", [""])[0] == "Expat" and "Files" not in p]
        self.assertEqual(len(expat), 1)
        self.assertEqual(expat[0]["License"][1:], terms)
        self.assertTrue(terms[0].startswith("Permission is hereby granted, free of charge"))


class ManPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = (SOURCE / "packaging/velk-miner.1").read_bytes()
        cls.packaged = gzip.decompress((pkg["root"] / MANPAGE).read_bytes())
        if shutil.which("groff") is None:
            raise unittest.SkipTest("groff not available to render the man page")
        # Plain text, no hyphenation, one output line per paragraph line.
        r = run(["groff", "-man", "-Tascii", "-P-cbou", "-rLL=1000n", "-rHY=0", "-ww"],
                input=cls.packaged.decode())
        cls.render_errors = r.stderr
        cls.sections = {}
        name = None
        for line in r.stdout.splitlines():
            if re.fullmatch(r"[A-Z][A-Z ]+", line):
                name = line
                cls.sections[name] = []
            elif name:
                cls.sections[name].append(line)

    def tags(self, section):
        """The tag lines of a section's tagged paragraphs, stripped. A tag
        shorter than the indent shares its line with the paragraph."""
        return [re.split(r"\s{2,}", line.strip())[0]
                for line in self.sections[section] if re.match(r" {7}\S", line)]

    def paragraph(self, section, tag):
        lines, inside = [], False
        for line in self.sections[section]:
            if re.match(r" {7}\S", line):
                inside = line.strip() == tag
            elif inside:
                lines.append(line.strip())
        return " ".join(lines)

    def test_packaged_page_is_the_source_and_renders_cleanly(self):
        self.assertEqual(self.packaged, self.source)
        self.assertEqual(self.render_errors, "")
        self.assertIn(f'"velk-miner {VERSION}"', self.source.decode())
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "DIAGNOSTICS", "FILES"):
            self.assertIn(section, self.sections)

    def test_every_option_is_documented(self):
        tags = {re.match(r"-(\w+)", t).group(1) for t in self.tags("OPTIONS") if t.startswith("-")}
        self.assertEqual(tags - {"h"}, set(OPTIONS))
        self.assertEqual(self.paragraph("OPTIONS", "-o pool").count(f"Default: {DEFAULT_POOL}."), 1)

    def test_usage_listing_matches_the_page(self):
        status, listing = usage_listing()
        self.assertEqual(status, 0)
        self.assertEqual({name: kind for name, (kind, _, _) in listing.items()}, OPTIONS)
        tags = {re.match(r"-(\w+)", t).group(1): t for t in self.tags("OPTIONS") if t.startswith("-")}
        for name, (kind, help_text, default) in listing.items():
            with self.subTest(option=name):
                self.assertIn(name, tags)
                text = self.paragraph("OPTIONS", tags[name])
                self.assertIn(help_text.lower(), text.lower())
                if kind == "string" and default is not None:
                    self.assertIn(f"Default: {default}.", text)

    def test_exit_statuses(self):
        self.assertEqual({t for t in self.tags("EXIT STATUS") if t.isdigit()}, {"0", "1", "2"})
        # The statuses the page promises are the ones the program gives.
        for args, status in ((["-h"], 0), ([], 2), (["-u", "Rnot-an-address"], 1), (["-x", "1"], 2)):
            with self.subTest(args=args):
                self.assertEqual(run_program(MINER, *args).returncode, status)

    def test_every_log_line_is_documented(self):
        tags = self.tags("DIAGNOSTICS")
        for head in LOG_LINES:
            with self.subTest(log_line=head):
                self.assertTrue(any(t.startswith(head) for t in tags), tags)
        # Any format the code logs must match a documented line, with each
        # placeholder standing for one word of the page.
        for fmt, more in logged_formats():
            with self.subTest(format=fmt):
                parts = re.split(r"\{[^{}]*\}", fmt.replace("{{", "\0").replace("}}", "\1"))
                pattern = r"\S+".join(re.escape(p.replace("\0", "{").replace("\1", "}")) for p in parts)
                if more:  # the literal is only the start of the message
                    pattern += r"\S.*"
                self.assertTrue(any(re.fullmatch(pattern, t) for t in tags), f"{fmt!r} not in {tags}")


def logged_formats():
    """(format text, whether more text is appended) of each support::logf,
    logLine and logFatal call in the program's sources that starts with a
    string literal."""
    formats = set()
    for area in ("cmd", "pool", "mining", "chain", "support"):
        for path in (SOURCE / area).rglob("*.cpp"):
            text = path.read_text(errors="replace")
            for m in re.finditer(r"\blog(f|Fatal|Line)\(\s*\"((?:[^\"\\]|\\.)*)\"\s*([,)+])", text):
                kind, literal, after = m.groups()
                if kind != "f":  # not a format: braces are literal text
                    literal = literal.replace("{", "{{").replace("}", "}}")
                formats.add((literal, after == "+"))
    return sorted(formats)


class ServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.unit = unit_settings((pkg["root"] / UNIT).read_text())
        cls.service = dict(cls.unit["Service"])

    def test_runs_the_packaged_start_script_with_the_packaged_settings(self):
        self.assertEqual(self.service["ExecStart"], "/" + START)
        self.assertEqual(self.service["EnvironmentFile"], "/" + SETTINGS)
        self.assertEqual(self.service["Type"], "exec")
        self.assertEqual(dict(self.unit["Install"])["WantedBy"], "multi-user.target")
        self.assertIn("man:velk-miner(1)", dict(self.unit["Unit"])["Documentation"])

    def test_restarts_on_failure_but_not_on_configuration_errors(self):
        self.assertEqual(self.service["Restart"], "on-failure")
        prevent = set(self.service["RestartPreventExitStatus"].split())
        # 1: bad payout address, 2: bad command line, 78: no payout address set.
        self.assertEqual(prevent, {"1", "2", str(NO_PAYOUT_STATUS)})

    def test_unprivileged_and_without_write_access(self):
        for key, value in (("DynamicUser", "yes"), ("NoNewPrivileges", "yes"), ("ProtectSystem", "strict"),
                           ("ProtectHome", "yes"), ("PrivateTmp", "yes"), ("PrivateDevices", "yes"),
                           ("CapabilityBoundingSet", ""), ("RestrictSUIDSGID", "yes")):
            with self.subTest(key=key):
                self.assertEqual(self.service.get(key), value)
        for key in ("User", "Group", "ReadWritePaths", "StateDirectory", "CacheDirectory",
                    "LogsDirectory", "RuntimeDirectory", "ConfigurationDirectory", "AmbientCapabilities"):
            with self.subTest(key=key):
                self.assertIn(self.service.get(key, ""), "", key)
        families = set(self.service["RestrictAddressFamilies"].split())
        self.assertLessEqual(families, {"AF_INET", "AF_INET6", "AF_UNIX"})
        filters = [v for k, v in self.unit["Service"] if k == "SystemCallFilter"]
        self.assertEqual(filters[0], "@system-service")

    def test_systemd_analyze_verify(self):
        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze not available")
        # The host's own units (sysinit.target...) must be visible, so rather
        # than --root the unit is checked in place with its program path
        # pointed into the unpacked package, and man finds the packaged page.
        unit_dir = pathlib.Path(tempfile.mkdtemp(prefix="velk-unit-"))
        self.addCleanup(shutil.rmtree, unit_dir, ignore_errors=True)
        text = (pkg["root"] / UNIT).read_text()
        self.assertEqual(text.count("=/" + START), 1)
        (unit_dir / "velk-miner.service").write_text(text.replace("=/" + START, f"={pkg['root'] / START}"))
        man = [] if shutil.which("man") else ["--man=no"]
        env = dict(os.environ, MANPATH=str(pkg["root"] / "usr/share/man"))
        r = run(["systemd-analyze", "verify", *man, str(unit_dir / "velk-miner.service")], env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Unknown keys and bad values are only warned about: any warning fails.
        self.assertEqual([line for line in r.stderr.splitlines() if "velk-miner" in line], [])

    def test_settings_file_leaves_the_payout_unset_and_has_every_setting(self):
        settings = {}
        for line in (pkg["root"] / SETTINGS).read_text().splitlines():
            if line.strip() and not line.lstrip().startswith("#"):
                key, sep, value = line.partition("=")
                self.assertEqual(sep, "=", line)
                settings[key] = value
        self.assertEqual(settings, {"VELK_PAYOUT": "", "VELK_POOL": "", "VELK_THREADS": ""})
        read = set(re.findall(r"\$\{?(VELK_\w+)", (pkg["root"] / START).read_text()))
        self.assertEqual(read, set(settings))
        self.assertIn(DEFAULT_POOL, (pkg["root"] / SETTINGS).read_text())


class StartScriptTest(unittest.TestCase):
    """The packaged start script, run with a stand-in miner that prints its arguments."""

    def setUp(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="velk-start-"))
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        fake = self.dir / "miner"
        fake.write_text('#!/bin/sh\nfor a in "$@"; do printf "%s\\n" "$a"; done\n')
        fake.chmod(0o755)
        text = (pkg["root"] / START).read_text()
        self.assertEqual(text.count("/" + PROGRAM), 1)
        self.script = self.dir / "start"
        self.script.write_text(text.replace("/" + PROGRAM, str(fake)))
        self.script.chmod(0o755)

    def start(self, settings):
        env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent", **settings}
        return run([str(self.script)], env=env, timeout=10)

    def test_refuses_without_a_payout_address(self):
        for settings in ({}, {"VELK_PAYOUT": ""}, {"VELK_PAYOUT": "", "VELK_POOL": "h:1", "VELK_THREADS": "2"}):
            with self.subTest(settings=settings):
                r = self.start(settings)
                self.assertEqual(r.returncode, NO_PAYOUT_STATUS)
                self.assertEqual(r.stdout, "")
                self.assertIn("VELK_PAYOUT", r.stderr)
                self.assertIn("/" + SETTINGS, r.stderr)

    def test_command_line(self):
        cases = [
            ({"VELK_PAYOUT": "Rabc"}, ["-u", "Rabc"]),
            ({"VELK_PAYOUT": "Rabc", "VELK_POOL": "", "VELK_THREADS": ""}, ["-u", "Rabc"]),
            ({"VELK_PAYOUT": "Rabc", "VELK_POOL": "stratum+tcp://pool.example:4444", "VELK_THREADS": "4"},
             ["-o", "stratum+tcp://pool.example:4444", "-u", "Rabc", "-t", "4"]),
            ({"VELK_PAYOUT": "Rabc", "VELK_THREADS": "0x10"}, ["-u", "Rabc", "-t", "0x10"]),
            # Values reach the miner as typed: no splitting, globbing or expansion.
            ({"VELK_PAYOUT": " -R a*b $HOME", "VELK_POOL": "-h"}, ["-o", "-h", "-u", " -R a*b $HOME"]),
        ]
        for settings, args in cases:
            with self.subTest(settings=settings):
                r = self.start(settings)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.splitlines(), args)


if __name__ == "__main__":
    unittest.main()
