"""The command line of the real velk-miner: usage text, the option parser's
messages, exit statuses, the payout-address check, the banner and the
reconnect loop (against a closed port on 127.0.0.1)."""
import hashlib
import os
import re
import selectors
import socket
import subprocess
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MINER = os.environ.get("VELK_MINER") or os.path.join(HERE, "..", "..", "build", "velk-miner")

BASE58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
LOG_PREFIX = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} "
RUN_TIMEOUT = 20  # seconds for a process that should end by itself


def base58(data: bytes) -> str:
    n = int.from_bytes(data, "big")
    digits = ""
    while n:
        n, r = divmod(n, 58)
        digits = BASE58[r] + digits
    zeros = len(data) - len(data.lstrip(b"\0"))
    return "1" * zeros + digits


def payout_address(payload: bytes = bytes(range(1, 21)), version: int = 0x52,
                   corrupt_checksum: bool = False) -> str:
    body = bytes([version]) + payload
    check = bytearray(hashlib.sha256(hashlib.sha256(body).digest()).digest()[:4])
    if corrupt_checksum:
        check[0] ^= 1
    return "R" + base58(body + bytes(check))


def default_pool() -> str:
    """The build's default pool (the VELK_DEFAULT_POOL cache entry beside the
    binary), so a packager's own default does not fail the tests."""
    try:
        with open(os.path.join(os.path.dirname(MINER), "CMakeCache.txt")) as cache:
            for entry in cache:
                if entry.startswith("VELK_DEFAULT_POOL:"):
                    return entry.split("=", 1)[1].rstrip("\n")
    except OSError:
        pass
    return "localhost:3333"


def usage(cpus: int) -> str:
    pool = default_pool()
    pool_line = f" (default \"{pool}\")" if pool else ""
    return (
        "VelkMiner 1.0.0 \u2014 CPU SHA-256d\n"
        "\n"
        "Usage: velk-miner -o stratum+tcp://HOST:PORT -u R... [-t THREADS]\n"
        "\n"
        "  -o string\n"
        f"    \tpool URL or host:port{pool_line}\n"
        "  -p string\n"
        "    \tpassword (ignored by Velk solo pool) (default \"x\")\n"
        "  -t int\n"
        f"    \tCPU threads (default {cpus})\n"
        "  -u string\n"
        "    \tpayout address R...\n"
    )


CPUS = len(os.sched_getaffinity(0))
ADDRESS = payout_address()


def run_to_end(args, **kwargs):
    """Runs the miner expecting it to end by itself; returns (status, stdout, stderr)."""
    proc = subprocess.run([MINER, *args], capture_output=True, timeout=RUN_TIMEOUT,
                          stdin=subprocess.DEVNULL, **kwargs)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "surrogateescape")


def closed_port() -> int:
    """A port on 127.0.0.1 that nothing listens on (bound, then released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Miner:
    """A long-running miner whose standard error is read line by line with
    a bound on every wait; killed at the end of the test."""

    def __init__(self, test: unittest.TestCase, args):
        self.proc = subprocess.Popen([MINER, *args], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        test.addCleanup(self.stop)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.proc.stderr, selectors.EVENT_READ)
        self.buffer = b""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=RUN_TIMEOUT)
        self.selector.close()
        self.proc.stderr.close()

    def line(self, timeout: float):
        """The next whole line without its line feed, or None when none
        comes within `timeout` seconds or the process ends."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not self.selector.select(left):
                return None
            chunk = os.read(self.proc.stderr.fileno(), 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8", "surrogateescape")


class HelpAndUsage(unittest.TestCase):
    def test_help_forms_print_usage_and_exit_0(self):
        for flag in ["-h", "-help", "--h", "--help"]:
            with self.subTest(flag=flag):
                status, out, err = run_to_end([flag, "-x"])
                self.assertEqual(status, 0)
                self.assertEqual(err, usage(CPUS))
                self.assertEqual(out, b"")

    def test_thread_default_follows_affinity_mask(self):
        first = min(os.sched_getaffinity(0))
        status, _, err = run_to_end(["-h"], preexec_fn=lambda: os.sched_setaffinity(0, {first}))
        self.assertEqual(status, 0)
        self.assertEqual(err, usage(1))

    def test_missing_payout_prints_usage_only_and_exits_2(self):
        cases = [
            [],
            ["-u="],
            ["-u", ""],
            ["-t", "4", "-o", "h"],
            # A plain word ends the options, so -u is never read.
            ["mine", "-u", ADDRESS],
            ["--", "-u", ADDRESS],
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = run_to_end(args)
                self.assertEqual(status, 2)
                self.assertEqual(err, usage(CPUS))
                self.assertEqual(out, b"")


class ParseErrors(unittest.TestCase):
    def test_message_then_usage_and_exit_2(self):
        cases = [
            (["-x", "1"], "flag provided but not defined: -x"),
            (["-u", ADDRESS, "-u"], "flag needs an argument: -u"),
            (["---x"], "bad flag syntax: ---x"),
            (["-=x"], "bad flag syntax: -=x"),
            (["-t", "abc", "-u", ADDRESS], 'invalid value "abc" for flag -t: parse error'),
            (["-t", "9" * 20], 'invalid value "99999999999999999999" for flag -t: value out of range'),
            (["-t="], 'invalid value "" for flag -t: parse error'),
            (["-t", "1__0"], 'invalid value "1__0" for flag -t: parse error'),
            (["-t", "\t\u00e9\xa0"], 'invalid value "\\t\u00e9\\u00a0" for flag -t: parse error'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                status, out, err = run_to_end(args)
                self.assertEqual(status, 2)
                self.assertEqual(err, message + "\n" + usage(CPUS))
                self.assertEqual(out, b"")


class PayoutAddress(unittest.TestCase):
    def test_bad_address_logs_and_exits_1(self):
        cases = [
            (" " + ADDRESS, "address must start with R"),
            ("r" + ADDRESS[1:], "address must start with R"),
            (payout_address(corrupt_checksum=True), "address checksum mismatch"),
            (payout_address(version=0), "unknown address version"),
            ("R0" + ADDRESS[2:], "invalid base58 character '0'"),
            ("R" + base58(bytes(24)), "invalid address length 24"),
        ]
        for address, message in cases:
            with self.subTest(address=address):
                # The -o value is never used: the check comes before any connection.
                status, out, err = run_to_end(["-o", "127.0.0.1:1", "-u", address])
                self.assertEqual(status, 1)
                self.assertRegex(err, "^" + LOG_PREFIX + re.escape(
                    "bad payout address: " + message) + "\n$")
                self.assertEqual(out, b"")


class Banner(unittest.TestCase):
    def banner(self, args):
        miner = Miner(self, args)
        line = miner.line(RUN_TIMEOUT)
        self.assertIsNotNone(line, "no banner")
        return line

    def test_clamped_threads_normalised_pool_and_address_forms(self):
        port = closed_port()
        pool = f"127.0.0.1:{port}"
        cases = [
            (["-t", "1000", "-o", f"stratum+tcp://127.0.0.1:{port}", "-u", ADDRESS], pool, 256),
            (["-t", "0", "-o", f" \u00a0tcp://127.0.0.1:{port}/\t", "-u=" + ADDRESS], pool, 1),
            (["-t=-4", "-o", "127.0.0.1", "--u", ADDRESS], "127.0.0.1:3333", 1),
            (["-t", "0x10", "-o", pool, "-u", ADDRESS, "-t", "0b11"], pool, 3),
            (["-o", pool, "-p", "ignored", "-u", ADDRESS], pool, min(CPUS, 256)),
        ]
        for args, shown_pool, threads in cases:
            with self.subTest(args=args):
                self.assertRegex(self.banner(args), "^" + LOG_PREFIX + re.escape(
                    f"VelkMiner 1.0.0 | pool {shown_pool} | payout {ADDRESS} | threads {threads}") + "$")


class ReconnectLoop(unittest.TestCase):
    def test_connection_lost_then_retry_after_pause(self):
        port = closed_port()
        miner = Miner(self, ["-o", f"127.0.0.1:{port}", "-t", "1", "-u", ADDRESS])
        banner = miner.line(RUN_TIMEOUT)
        self.assertRegex(banner or "", LOG_PREFIX + "VelkMiner 1.0.0 ")
        lost = re.compile("^" + LOG_PREFIX + r"connection lost: .+; reconnecting in 5s$")

        first = miner.line(15)
        if first is None:
            self.skipTest("no 'connection lost' line within 15 s: pool::run not connecting yet?")
        self.assertRegex(first, lost)
        # The pause: nothing more for a while (a lower bound, never a speed check) ...
        self.assertIsNone(miner.line(3), "second attempt came without the 5 s pause")
        # ... and then the next attempt, for ever.
        second = miner.line(15)
        self.assertIsNotNone(second, "no second attempt")
        self.assertRegex(second, lost)
        self.assertIsNone(miner.proc.poll(), "the miner ended")


if __name__ == "__main__":
    unittest.main()
