"""A pool's connection failing: the pool vanishing in the middle of a line, a
connection reset, a pool silent during the handshake (the 15 s
deadline), and rapid disconnect/reconnect cycles.

Every reconnect costs the miner's fixed 5 s pause, so the cycle test does
6 cycles by default and the full 50 (about 5 minutes) with
VELK_LONG_TESTS=1."""
import json
import re
import time
import unittest

import hostile as h
from harness import connection_lost

CYCLES = 50 if h.LONG else 6


class Network(h.HostileCase):
    def setUp(self):
        self.start_pool()
        self.proxy = self.start_proxy()

    def run_miner(self):
        return self.start_miner(port=self.proxy.port)

    def wait_links(self, n):
        self.wait_until(lambda: self.proxy.count() >= n, 30, "no connection #%d" % n)
        return self.proxy.link(n - 1)

    def wait_mining(self, link):
        """Until the link has passed the handshake replies and a job."""
        # The pool's replies to subscribe and authorize, its difficulty and
        # its job.
        self.wait_until(lambda: link.forwarded >= 4, 30, "no job reached the miner")

    def test_pool_vanishes_mid_line(self):
        self.run_miner()
        link = self.wait_links(1)
        self.wait_mining(link)
        line = json.dumps({"id": None, "method": "mining.notify",
                           "params": self.pool.current.notify_params()}).encode()
        link.inject(line[: len(line) // 2])
        link.close()
        self.wait_until(lambda: "connection lost: " in self.miner.text(), 30,
                        "the end of the stream was not noticed")
        self.wait_links(2)
        self.assert_healthy()

    def test_connection_reset(self):
        self.run_miner()
        link = self.wait_links(1)
        self.wait_mining(link)
        link.close(reset=True)
        lost = connection_lost(re.compile(".*"))
        self.wait_until(lambda: lost.search(self.miner.text()), 30, "the reset was not noticed")
        self.wait_links(2)
        self.assert_healthy()

    def test_silent_pool_during_handshake(self):
        # First connection: nothing at all comes back (subscribe times out);
        # second: the subscribe reply and then silence (authorize times out);
        # third: a normal pool.
        self.proxy.modes.extend(["silent", "one-line"])
        self.run_miner()
        subscribe = connection_lost(re.compile("subscribe: .+"))
        authorize = connection_lost(re.compile("authorize: .+"))
        self.wait_until(lambda: subscribe.search(self.miner.text()), 40, "no subscribe time-out")
        self.wait_until(lambda: authorize.search(self.miner.text()), 60, "no authorize time-out")
        self.wait_links(3)
        self.assert_healthy()

    def test_rapid_disconnect_reconnect_cycles(self):
        # Ends each connection at a different moment: at once, during the
        # handshake, just as a job's workers start, and while they mine.
        self.run_miner()
        for cycle in range(CYCLES):
            link = self.wait_links(cycle + 1)
            kind = cycle % 4
            if kind == 1:
                self.wait_until(lambda: link.forwarded >= 1, 30, "no subscribe reply")
            elif kind == 2:
                self.wait_mining(link)
            elif kind == 3:
                self.wait_mining(link)
                time.sleep(0.5)
            link.close(reset=cycle % 2 == 1)
        self.wait_links(CYCLES + 1)
        self.assert_healthy()
        threads = self.miner.status("Threads")
        self.assertLess(threads, 16, "threads left behind by ended connections")


if __name__ == "__main__":
    unittest.main()
