"""Each nonce-scan kernel this processor runs, forced with VELK_KERNEL,
mines against the bundled test pool, and the pool (hashlib, not the
miner's code) accepts every share it submits. The start-up trial picks one
kernel per machine; this is where the others meet a real pool."""

import os
import platform
import unittest

from harness import EASY, Miner, testpool, wait_for

# The ranked kernels of each processor family and the /proc/cpuinfo flags
# each needs, as the miner's CPU detection reads them.
KERNELS = {
    "x86_64": [("avx512sha", {"avx512f", "sha_ni"}), ("avx512", {"avx512f"}),
               ("shani", {"sha_ni", "sse4_1", "ssse3"}), ("avx2", {"avx2"}), ("generic", set())],
    "aarch64": [("armsha", {"sha2"}), ("neon", {"asimd"}), ("generic", set())],
}


def cpu_flags():
    flags = set()
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key.strip() in ("flags", "Features"):
                flags.update(value.split())
    return flags


def runnable_kernels():
    flags = cpu_flags()
    return [name for name, needs in KERNELS.get(platform.machine(), [("generic", set())])
            if needs <= flags]


class Kernels(unittest.TestCase):
    def test_every_runnable_kernel_mines_accepted_shares(self):
        kernels = runnable_kernels()
        self.assertIn("generic", kernels)
        for kernel in kernels:
            with self.subTest(kernel=kernel):
                pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False).start()
                saved = os.environ.get("VELK_KERNEL")
                os.environ["VELK_KERNEL"] = kernel
                try:
                    with Miner("127.0.0.1:%d" % pool.port, threads=2) as miner:
                        wait_for(lambda: len(pool.shares) >= 20, 90, "20 shares", miner)
                    self.assertEqual([s for s in pool.shares if not s.accepted], [])
                finally:
                    if saved is None:
                        del os.environ["VELK_KERNEL"]
                    else:
                        os.environ["VELK_KERNEL"] = saved
                    pool.stop()


if __name__ == "__main__":
    unittest.main()
