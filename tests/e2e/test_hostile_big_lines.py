"""Pool lines of unusual size: a 5 MiB job, a line over 64 MiB and 2 MiB of
'[', after a baseline of plain shares.

Every scenario runs the real miner against tools/testpool (which checks
every share with hashlib), sometimes through a small proxy that lets a test
inject bytes, cut or reset the connection, or keep the pool silent. After
each scenario the miner must be alive, its resident memory bounded, and it
must still find shares that the pool accepts. The fixture is in hostile.py.
"""
import os
import re
import unittest

from harness import connection_lost
from hostile import HostileCase, MiB


def pad_coinbase(job, size):
    """Grows the job's coinbase part 1 to about size bytes; the pool hashes
    whatever bytes it holds, so the job stays valid."""
    job.coinb1 = os.urandom(size) + job.coinb1


class BigLines(HostileCase):
    def test_baseline_shares_accepted(self):
        self.start_pool()
        self.start_miner(threads=2)
        self.wait_connected()
        self.wait_share(self.pool.current.job_id)
        self.assert_healthy()
        self.assertEqual(self.pool.rejected(), [])

    def test_five_mib_notify_read_whole_and_mined(self):
        self.start_pool()
        self.start_miner()
        self.wait_connected()
        job = self.pool.new_job(broadcast=False)
        pad_coinbase(job, (5 * MiB) // 2)  # hex doubles it: a line just over 5 MiB
        self.broadcast(job)
        self.wait_until(lambda: "new job %s " % job.job_id in self.miner.text(), 60,
                        "the 5 MiB job was not taken in")
        self.wait_share(job.job_id, 120)
        self.assertEqual([s for s in self.pool.rejected() if s.params[1] == job.job_id], [])
        self.assert_healthy()

    def test_line_over_64_mib_ends_connection_then_reconnects(self):
        self.start_pool()
        self.start_miner()
        conn = self.wait_connected()
        chunk = b"a" * MiB
        sent = 0
        # Keep sending without a line feed until the miner hangs up; it must
        # do so soon after 64 MiB (what sits in socket buffers aside).
        # The pool's write lock keeps its answers to shares from putting a
        # line feed into the middle of this line.
        with conn.wlock:
            while sent < 160 * MiB:
                try:
                    conn.sock.sendall(chunk)
                except OSError:
                    break
                sent += len(chunk)
                if sent > 64 * MiB and "line too long" in self.miner.text():
                    break
        self.assertLess(sent, 160 * MiB, "the miner kept reading an endless line")
        lost = connection_lost(re.compile(".*line too long"))
        self.wait_until(lambda: lost.search(self.miner.text()), 60, "no 'line too long'")
        self.wait_connected(2)
        self.assert_healthy()

    def test_two_mib_of_open_brackets_skipped(self):
        self.start_pool()
        self.start_miner()
        conn = self.wait_connected()
        conn.send_raw(b"[" * (2 * MiB) + b"\n")
        conn.send_raw(b'{"id":null,"method":"mining.notify","params":' + b"[" * MiB + b"\n")
        self.assert_healthy()
        self.assertEqual(len(self.authorized_connections()), 1, "the connection was dropped")


if __name__ == "__main__":
    unittest.main()
