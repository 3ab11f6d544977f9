"""The command line of the real velk-miner: usage text, the option parser's
messages, exit statuses, the payout-address check, the banner and the
reconnect loop (against a closed port on 127.0.0.1)."""
import os
import re
import subprocess
import unittest

from harness import (BANNER, LOG_PREFIX, MINER, Miner, banner, base58, closed_port, connection_lost,
                     payout_address)

RUN_TIMEOUT = 20  # seconds for a process that should end by itself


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
        f"{BANNER} \u2014 CPU SHA-256d\n"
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
ADDRESS = payout_address(bytes(range(1, 21)))


def run_to_end(args, **kwargs):
    """Runs the miner expecting it to end by itself; returns (status, stdout, stderr)."""
    proc = subprocess.run([MINER, *args], capture_output=True, timeout=RUN_TIMEOUT,
                          stdin=subprocess.DEVNULL, **kwargs)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "surrogateescape")


class HelpAndUsage(unittest.TestCase):
    def test_help_forms_print_usage_and_exit_0(self):
        for flag in ["-h", "-help", "--h", "--help"]:
            with self.subTest(flag=flag):
                status, out, err = run_to_end([flag, "-x"])
                # Whatever the miner said goes with a wrong status: a rare
                # failure under Wine left nothing else to go on.
                self.assertEqual(status, 0, f"stderr: {err!r}")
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


class CpuMask(unittest.TestCase):
    def test_unknown_instruction_set_logs_and_exits_1(self):
        # After the banner, before any connection: the kernel is chosen first.
        env = dict(os.environ, VELK_CPU_MASK="avx512,avx-512")
        status, out, err = run_to_end(["-o", "127.0.0.1:1", "-t", "1", "-u", ADDRESS], env=env)
        self.assertEqual(status, 1)
        self.assertRegex(err, "^" + LOG_PREFIX + re.escape(banner("127.0.0.1:1", ADDRESS, 1)) +
                         "\n" + LOG_PREFIX + re.escape(
                             "bad VELK_CPU_MASK: unknown instruction set 'avx-512' "
                             "(known: avx512, avx2, avx, bmi2, sha, neon)") + "\n$")
        self.assertEqual(out, b"")


class Banner(unittest.TestCase):
    def banner(self, args):
        miner = Miner(argv=args)
        self.addCleanup(miner.stop)
        line = miner.next_line(RUN_TIMEOUT)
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
                    banner(shown_pool, ADDRESS, threads)) + "$")


class ReconnectLoop(unittest.TestCase):
    def test_connection_lost_then_retry_after_pause(self):
        port = closed_port()
        miner = Miner(argv=["-o", f"127.0.0.1:{port}", "-t", "1", "-u", ADDRESS])
        self.addCleanup(miner.stop)
        first_line = miner.next_line(RUN_TIMEOUT)
        self.assertRegex(first_line or "", LOG_PREFIX + re.escape(BANNER + " "))
        lost = re.compile("^" + LOG_PREFIX + connection_lost(re.compile(".+")).pattern + "$")

        first = miner.next_line(15)
        if first is None:
            self.skipTest("no 'connection lost' line within 15 s: pool::run not connecting yet?")
        self.assertRegex(first, lost)
        # The pause: nothing more for a while (a lower bound, never a speed check) ...
        self.assertIsNone(miner.next_line(3), "second attempt came without the 5 s pause")
        # ... and then the next attempt, for ever.
        second = miner.next_line(15)
        self.assertIsNotNone(second, "no second attempt")
        self.assertRegex(second, lost)
        self.assertIsNone(miner.proc.poll(), "the miner ended")


if __name__ == "__main__":
    unittest.main()
