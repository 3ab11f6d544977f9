"""The subscribe/authorize handshake: the exact request bytes, its log
lines, the failures that end a connection before mining starts, and the
jobs that pools send before their authorize reply."""

import hashlib
import json
import random
import re
import time
import unittest

from fakepool import FakePool, SUBSCRIBE_LINE, authorize_line
from harness import (AUTHORIZED, BANNER, EASY, SLOWDOWN, Miner, authorized, connected,
                     connection_lost, new_job, payout_address, testpool, wait_for)


class Handshake(unittest.TestCase):
    def test_requests_and_log_lines(self):
        payout = payout_address(bytes(range(20)))
        with FakePool() as pool, Miner(pool.address, payout=payout, threads=3) as miner:
            conn = pool.accept()
            i, _ = miner.wait_log(connected(pool.address))
            self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
            # Upper-case digits are accepted; the log shows lower case.
            conn.send(b'{"id":1,"result":[[["mining.notify","ae6812eb4cd7735a"]],"0A0b0C",4],"error":null}\n')
            self.assertEqual(conn.read_line(), authorize_line(payout))
            conn.send(b'{"id":2,"result":false,"error":null}\r\n')
            j, _ = miner.wait_log(authorized(payout, "0a0b0c"))
            self.assertGreater(j, i)
            self.assertRegex(miner.messages()[0], "^" + re.escape(BANNER + " | pool "))

    def test_password_comes_from_the_command_line(self):
        # -p is what the pool gets, escaped like any text; it never reaches the log.
        payout = payout_address(bytes(20))
        secret = 's3cr<e>t"'
        with FakePool() as pool, Miner(pool.address, payout=payout, args=("-p", secret)) as miner:
            conn = pool.accept()
            self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
            conn.send(b'{"id":1,"result":[[],"00",4],"error":null}\n')
            self.assertEqual(conn.read_line(),
                             b'{"id":2,"method":"mining.authorize","params":["%s","s3cr\\u003ce\\u003et\\""]}\n'
                             % payout.encode())
            conn.send(b'{"id":2,"result":true,"error":null}\n')
            miner.wait_log(authorized(payout, "00"))
            self.assertFalse(any("s3cr" in m for m in miner.messages()))

    def test_failures_reconnect_after_five_seconds(self):
        # One failure per connection; each is logged by the reconnect loop and
        # the next connection follows the pause.
        cases = [
            (b'{"id":1,"result":null,"error":null}\n',
             "subscribe: bad subscribe result"),
            (b'{"id":1,"result":[[],"abc",4],"error":null}\n',
             re.compile(r"subscribe: extranonce1 hex: .+")),
            (b'{"id":1,"result":null,"error":[20, "busy",null]}\n',
             'subscribe: rpc error: [20, "busy",null]'),
        ]
        with FakePool() as pool, Miner(pool.address) as miner:
            start = 0
            conn = pool.accept()
            for reply, error in cases:
                self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
                conn.send(reply)
                pattern = connection_lost(error)
                start, _ = miner.wait_log(pattern, start=start)
                failed_at = time.monotonic()
                self.assertTrue(conn.wait_closed(), "the miner kept the connection open")
                conn.close()
                conn = pool.accept(timeout=15)
                self.assertGreaterEqual(time.monotonic() - failed_at, 4.5)
                start += 1
            self.assertEqual(miner.count(AUTHORIZED), 0)


def line(obj):
    return json.dumps(obj, separators=(",", ":")).encode() + b"\n"


SUB_REPLY = line({"id": 1, "result": [[], "0a0b0c0d", 4], "error": None})
AUTH_REPLY = line({"id": 2, "result": True, "error": None})
DIFFICULTY = line({"id": None, "method": "mining.set_difficulty", "params": [EASY]})
NEW_JOB = re.compile(r"new job .*")


def make_job(job_id, seed):
    # Compact bits of difficulty 1: without the pool's difficulty a share
    # would take some 2^32 hashes, so a share within seconds shows that the
    # job was mined under the difficulty of the handshake.
    return testpool.Job(job_id, 4, 4, 800000, 0x1D00FFFF, 0x20000000, random.Random(seed))


def notify(job):
    return line({"id": None, "method": "mining.notify", "params": job.notify_params()})


class JobsDuringTheHandshake(unittest.TestCase):
    """Pools may send the difficulty and the first job as soon as they have
    answered the subscribe request (ckpool sends all three in one write).
    The latest job of the handshake is mined as if it had come right after
    the authorize reply, under the share target of that moment."""

    def first_submit(self, conn):
        deadline = time.monotonic() + 30 * SLOWDOWN
        while True:
            msg = json.loads(conn.read_line(timeout=max(0.1, deadline - time.monotonic())))
            if msg.get("method") == "mining.submit":
                return msg["params"]

    def assert_share_of(self, params, job, payout):
        worker, job_id, xn2, ntime, nonce = params
        self.assertEqual((worker, job_id, ntime), (payout, job.job_id, "%08x" % job.ntime))
        header = job.header(bytes.fromhex("0a0b0c0d"), bytes.fromhex(xn2), job.ntime,
                            int(nonce, 16))
        value = int.from_bytes(hashlib.sha256(hashlib.sha256(header).digest()).digest(), "little")
        self.assertLessEqual(value, testpool.difficulty_to_target(EASY))

    def test_jobs_before_the_authorize_reply(self):
        j1, j2 = make_job("j1", 1), make_job("j2", 2)
        bad = line({"id": None, "method": "mining.notify",
                    "params": j1.notify_params()[:7]})  # seven parameters: dropped
        # (name, sent before the authorize request is read, sent after it,
        #  the job mined, or None)
        cases = [
            ("ckpool's order: one write", SUB_REPLY + DIFFICULTY + notify(j1), AUTH_REPLY, j1),
            ("the job between the replies, the difficulty after it", SUB_REPLY,
             notify(j1) + DIFFICULTY + AUTH_REPLY, j1),
            ("two jobs: the later one", notify(j2) + SUB_REPLY + DIFFICULTY,
             notify(j1) + AUTH_REPLY, j1),
            ("a malformed job", SUB_REPLY + DIFFICULTY, bad + AUTH_REPLY, None),
        ]
        for name, before, after, job in cases:
            with self.subTest(name), FakePool() as pool, Miner(pool.address, threads=2) as miner:
                conn = pool.accept()
                self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
                conn.send(before)
                self.assertEqual(conn.read_line(), authorize_line(miner.payout))
                conn.send(after)
                i, _ = miner.wait_log(authorized(miner.payout, "0a0b0c0d"), timeout=20 * SLOWDOWN)
                if job is None:
                    # Dropped without a trace; the next job is the first.
                    job = make_job("later", 3)
                    conn.send(notify(job))
                # The handshake's difficulty takes effect without a line of its own.
                self.assertEqual(miner.wait_log(NEW_JOB, start=i, timeout=20 * SLOWDOWN),
                                 (i + 1, new_job(job.job_id, len(job.branches), 2)))
                self.assert_share_of(self.first_submit(conn), job, miner.payout)
                self.assertEqual(miner.count(NEW_JOB), 1)
                self.assertEqual(miner.count(re.compile("share difficulty .*")), 0)

    def test_a_failed_handshake_starts_no_worker(self):
        job = make_job("j1", 1)
        error = b'[24,"unauthorized worker",null]'
        with FakePool() as pool, Miner(pool.address, threads=2) as miner:
            conn = pool.accept()
            self.assertEqual(conn.read_line(), SUBSCRIBE_LINE)
            conn.send(SUB_REPLY + DIFFICULTY + notify(job))
            self.assertEqual(conn.read_line(), authorize_line(miner.payout))
            conn.send(b'{"id":2,"result":null,"error":%s}\n' % error)
            miner.wait_log(connection_lost("authorize: rpc error: " + error.decode()))
            # The next connection comes after the pause; nothing was mined
            # and nothing submitted meanwhile.
            self.assertTrue(conn.wait_closed(), "the miner kept the connection open")
            pool.accept(timeout=15)
            self.assertEqual(miner.count(NEW_JOB), 0)
            self.assertEqual(miner.count(re.compile(r"hashrate .*")), 0)

    def test_the_bundled_pool_in_both_orders(self):
        # The first share comes within seconds of connecting: the pool sends
        # no job but the first (none at an interval).
        for job_after_authorize in (False, True):
            with self.subTest(job_after_authorize=job_after_authorize):
                pool = testpool.TestPool(port=0, difficulty=EASY, auto_jobs=False,
                                         job_after_authorize=job_after_authorize).start()
                try:
                    with Miner("127.0.0.1:%d" % pool.port, threads=2) as miner:
                        job = pool.current
                        i, _ = miner.wait_log(AUTHORIZED, timeout=20 * SLOWDOWN)
                        miner.wait_log(new_job(job.job_id, len(job.branches), 2), start=i,
                                       timeout=20 * SLOWDOWN)
                        wait_for(lambda: len(pool.accepted()) >= 3, 30 * SLOWDOWN,
                                 "shares of the first job", miner)
                        self.assertEqual(pool.rejected(), [])
                        self.assertEqual(miner.count(NEW_JOB), 1)
                finally:
                    pool.stop()


if __name__ == "__main__":
    unittest.main()
