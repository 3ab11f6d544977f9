"""velk-bench --list: the registry's forms as people read them and as the
tests read them (--json), which must say the same thing, and the rules the
list follows: each family's forms together, the one its name stands for
first; a form runs exactly where what it needs is left to the kernels; a
form VELK_KERNEL names runs itself only where it runs, else the next one
in rank that does."""
import json
import os
import subprocess
import unittest

from harness import MINER

# The Linux build's (the Windows tests reach their programs through Wine).
BENCH = os.path.join(os.path.dirname(MINER), "velk-bench")


def bench(*args, mask=None):
    env = dict(os.environ)
    env.pop("VELK_CPU_MASK", None)
    if mask is not None:
        env["VELK_CPU_MASK"] = mask
    out = subprocess.run([BENCH, *args], capture_output=True, text=True, timeout=60, env=env)
    if out.returncode != 0:
        raise AssertionError("velk-bench %s: status %d\n%s" % (args, out.returncode, out.stderr))
    return out.stdout


@unittest.skipUnless(os.path.exists(BENCH), "velk-bench not built")
class ListTest(unittest.TestCase):
    def check_rules(self, listing):
        forms = listing["forms"]
        names = [f["name"] for f in forms]
        self.assertEqual(len(names), len(set(names)), names)
        self.assertLessEqual(set(listing["caps"]), set(listing["detected"]))
        self.assertFalse(set(listing["caps"]) & set(listing["hidden"]), listing)
        # Families in one piece each, opened by the form the name stands for.
        seen = []
        for f in forms:
            if f["known"]:
                self.assertNotIn(f["family"], seen, f)
                seen.append(f["family"])
            else:
                self.assertTrue(seen and seen[-1] == f["family"], f)
        self.assertEqual(forms[-1]["name"], "generic")
        self.assertTrue(forms[-1]["runs"])
        caps = set(listing["caps"])
        for i, f in enumerate(forms):
            with self.subTest(form=f["name"]):
                self.assertEqual(f["supported"], set(f["needs"]) <= caps, listing["caps"])
                # A self-test failure would show as supported but not run.
                self.assertEqual(f["runs"], f["supported"])
                if f["runs"]:
                    self.assertEqual(f["forced"], f["name"])
                else:
                    after = [g["name"] for g in forms[i + 1:] if g["runs"]]
                    self.assertEqual(f["forced"], after[0])

    def test_the_list_follows_its_rules(self):
        listing = json.loads(bench("--list", "--json"))
        self.assertEqual(listing["hidden"], [])
        self.assertEqual(listing["caps"], listing["detected"])
        self.check_rules(listing)

    def test_hiding_every_set_leaves_the_portable_form(self):
        listing = json.loads(bench("--list", "--json", mask="avx512,avx2,sha,neon"))
        self.assertTrue(listing["hidden"])
        self.check_rules(listing)
        self.assertEqual([f["name"] for f in listing["forms"] if f["runs"]], ["generic"])

    def test_the_table_says_what_the_json_says(self):
        for args in ((), ("--mask", "avx512,sha")):
            with self.subTest(args=args):
                listing = json.loads(bench("--list", "--json", *args))
                lines = bench("--list", *args).splitlines()
                if args:
                    self.assertEqual(lines.pop(0), "hidden instruction sets: " + args[1])
                self.assertEqual(lines.pop(0), "instruction sets: "
                                 + (",".join(listing["caps"]) or "none the kernels use"))
                self.assertEqual(lines.pop(0).split(),
                                 ["name", "family", "needs", "this", "CPU", "description"])
                for f in listing["forms"]:
                    row = lines.pop(0).split(None, 4)
                    self.assertEqual(row, [f["name"], f["family"] + ("*" if f["known"] else ""),
                                           ",".join(f["needs"]) or "-",
                                           "yes" if f["runs"] else "no", f["description"]])
                self.assertEqual(lines.pop(0), "")
                self.assertTrue(lines and lines[0].startswith("*: "), lines)


if __name__ == "__main__":
    unittest.main()
