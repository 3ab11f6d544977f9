"""Shared by the tests that run the miner against the bundled test pool
(tools/testpool), which checks every share with hashlib."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ.get("VELK_SOURCE_DIR", "../.."), "tools", "testpool"))
import testpool  # noqa: E402,F401  (re-exported for the tests)

# About one hash in 2^18 is a share: dozens of shares a second.
EASY = 1 / 16384


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)
