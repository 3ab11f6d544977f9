"""Every nonce-scan form this processor runs, forced with VELK_KERNEL,
mines against the bundled test pool, and the pool (hashlib, not the
miner's code) accepts every share it submits. The start-up trial picks one
form per machine; this is where the others meet a real pool.

Which forms there are, what each needs and which of them this CPU runs
come from the registry itself, through velk-bench --list --json: a form
added to a kernel file is mined here with nothing to change in this file.
Under each mask the kernel unit tests run with ($VELK_TEST_MASKS, from
tests/CMakeLists.txt), the list must leave exactly the forms whose needs
the mask leaves, and the miner's own choice among them mines too."""

import json
import os
import subprocess
import unittest

from harness import BENCH, EASY, SLOWDOWN, Miner, testpool, wait_for

# A few shares a form: the unit tests compare every form with OpenSSL on
# many headers, so what is left to show here is that each one's nonces
# reach the pool as shares it accepts.
SHARES = 3


def listing(mask=None):
    """velk-bench --list --json, as the miner would see the CPU: under
    VELK_CPU_MASK=mask when given, else under this environment's."""
    env = dict(os.environ)
    if mask is not None:
        env["VELK_CPU_MASK"] = mask
    out = subprocess.run([BENCH, "--list", "--json"], capture_output=True, text=True,
                         timeout=120 * SLOWDOWN, env=env)
    if out.returncode != 0:
        raise AssertionError("velk-bench --list --json: status %d\n%s"
                             % (out.returncode, out.stderr))
    return json.loads(out.stdout)


def runnable(forms):
    return [f["name"] for f in forms["forms"] if f["runs"]]


def test_masks():
    """The unit tests' masks, when ctest gives them; None run by hand."""
    masks = os.environ.get("VELK_TEST_MASKS")
    return None if masks is None else masks.split()


class Kernels(unittest.TestCase):
    def mine(self, kernel=None, mask=None):
        """Runs a miner (VELK_KERNEL=kernel, VELK_CPU_MASK=mask where given)
        on one thread until the pool has SHARES shares, then checks that it
        accepted every share the miner sent."""
        pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False).start()
        saved = {name: os.environ.get(name) for name in ("VELK_KERNEL", "VELK_CPU_MASK")}
        try:
            for name, value in (("VELK_KERNEL", kernel), ("VELK_CPU_MASK", mask)):
                if value is not None:
                    os.environ[name] = value
            with Miner("127.0.0.1:%d" % pool.port, threads=1) as miner:
                wait_for(lambda: len(pool.shares) >= SHARES, 60 * SLOWDOWN,
                         "%d shares" % SHARES, miner)
            self.assertEqual(pool.rejected(), [])
            self.assertGreaterEqual(len(pool.accepted()), SHARES)
        finally:
            for name, value in saved.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
            pool.stop()

    def test_every_form_this_cpu_runs_mines_accepted_shares(self):
        forms = listing()
        names = runnable(forms)
        self.assertIn("generic", names)
        for f in forms["forms"]:
            # A form this CPU should run but that failed its self-test would
            # otherwise only be left out here.
            self.assertEqual(f["runs"], f["supported"], f)
        for f in forms["forms"]:
            if not f["runs"]:
                continue
            with self.subTest(form=f["name"]):
                # VELK_KERNEL naming a form runs that form, not the next
                # one in rank, as it would for a form this CPU lacks.
                self.assertEqual(f["forced"], f["name"])
                self.mine(kernel=f["name"])

    def test_each_mask_leaves_the_forms_whose_needs_it_leaves(self):
        masks = test_masks()
        if masks is None:
            self.skipTest("VELK_TEST_MASKS is not set (ctest sets it)")
        whole = listing()
        for mask in masks:
            with self.subTest(mask=mask):
                masked = listing(mask)
                left = set(masked["caps"])
                self.assertTrue(masked["hidden"], masked)
                self.assertFalse(left & set(masked["hidden"]), masked)
                self.assertLessEqual(left, set(whole["caps"]))
                self.assertEqual([f["name"] for f in masked["forms"]],
                                 [f["name"] for f in whole["forms"]])
                for f in masked["forms"]:
                    self.assertEqual(f["runs"], set(f["needs"]) <= left, (mask, f))
                # Hiding a set this CPU has takes forms away (each set a
                # mask names is some form's need).
                if set(masked["hidden"]) & set(whole["caps"]):
                    self.assertLess(set(runnable(masked)), set(runnable(whole)))
                self.assertIn("generic", runnable(masked))
                # The start-up trial's choice among what is left.
                self.mine(mask=mask)


if __name__ == "__main__":
    unittest.main()
