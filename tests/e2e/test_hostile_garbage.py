"""Pool lines that are garbage: 100,000 lines of random bytes (some of them
mangled Stratum lines), strings that are not valid UTF-8, and difficulties
of 1e400 and -0."""
import json
import random
import unittest

import hostile as h


def per_byte_replacement(raw: bytes) -> str:
    """raw decoded as UTF-8 with each byte that is not part of a valid
    sequence replaced by U+FFFD (one per byte, not per maximal subpart)."""
    out, i = [], 0
    while i < len(raw):
        for n in (1, 2, 3, 4):
            try:
                ch = raw[i:i + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            if len(ch) == 1:
                out.append(ch)
                i += n
                break
        else:
            out.append("\ufffd")
            i += 1
    return "".join(out)


def notify_line(params_json: bytes) -> bytes:
    return b'{"id":null,"method":"mining.notify","params":' + params_json + b"}\n"


class Garbage(h.HostileCase):
    def test_hundred_thousand_random_lines(self):
        pool = self.start_pool()
        self.start_miner(threads=2)
        conn = self.wait_connected()
        rng = random.Random(1)
        templates = [
            json.dumps({"id": None, "method": "mining.notify",
                        "params": pool.current.notify_params()}).encode(),
            b'{"id":null,"method":"mining.set_difficulty","params":[0.5]}',
            b'{"id":1,"result":[[],"0a0b",4],"error":null}',
            b'{"id":101,"result":null,"error":[23,"low",null]}',
        ]
        lines = []
        for i in range(100_000):
            if i % 4 == 0:
                # A Stratum line with a few bytes changed: it gets past the
                # first checks far more often than pure noise does.
                line = bytearray(rng.choice(templates))
                for _ in range(rng.randint(1, 4)):
                    line[rng.randrange(len(line))] = rng.randrange(256)
                line = bytes(line)
            else:
                line = rng.randbytes(rng.randint(0, 120))
            lines.append(line.replace(b"\n", b" ") + b"\n")
        data = b"".join(lines)
        with conn.wlock:  # no answer to a share lands inside a line
            for i in range(0, len(data), h.MiB):
                conn.sock.sendall(data[i:i + h.MiB])
        # A mangled line may have replaced the job or the difficulty; the
        # fresh difficulty and job of assert_healthy put both right again.
        self.assert_healthy(share_timeout=120)

    def test_invalid_utf8_inside_strings(self):
        pool = self.start_pool()
        self.start_miner()
        conn = self.wait_connected()
        first = pool.current.job_id
        self.wait_share(first)

        # Bad bytes where hex is expected drop the notification (the old
        # job goes on); in the method name the line is not a notification.
        job = pool.new_job(broadcast=False)
        good = job.notify_params()
        for pos, raw in ((1, b"00\xff" + b"0" * 61), (2, b"\xc0\xaf"), (3, b"ab\xed\xa0\x80"),
                         (4, None)):
            params = list(good)
            params[pos] = "@@"
            text = json.dumps(params).encode()
            if raw is None:
                text = text.replace(b'"@@"', b'["' + b"\xe2\x82" * 32 + b'"]')
            else:
                text = text.replace(b'"@@"', b'"' + raw + b'"')
            conn.send_raw(notify_line(text))
        conn.send_raw(json.dumps({"id": None, "method": "mining.notify", "params": good})
                      .encode().replace(b"mining.notify", b"mining.notify\xff") + b"\n")
        mark = len(pool.accepted())
        self.wait_until(lambda: len(pool.accepted()) > mark, 60, "the old job stopped")
        self.assertNotIn("new job %s" % job.job_id, self.miner.text())

        # In the job id they are replaced, each bad byte by U+FFFD, and the
        # job is mined: the submits carry the id as the miner decoded it.
        raw_id = b"j\xff\xc0\xafz\xed\xa0\x80\xe2\x82!\xf4\x90\x80\x80"
        decoded = per_byte_replacement(raw_id)
        self.assertEqual(decoded.count("\ufffd"), 12)  # 1 + 2 + 3 + 2 + 4
        pool.jobs[decoded] = job
        conn.job_targets[decoded] = conn.target
        params = list(good)
        params[0] = "@@"
        conn.send_raw(notify_line(json.dumps(params).encode()
                                  .replace(b'"@@"', b'"' + raw_id + b'"')))
        self.wait_share(decoded)
        for share in pool.shares:
            self.assertTrue(share.line.decode("utf-8"))  # what we wrote is UTF-8
        self.assertIn("new job %s |" % decoded, self.miner.text())
        # The same through a lone surrogate escape.
        job2 = pool.new_job(broadcast=False)
        pool.jobs["s\ufffd"] = job2
        conn.job_targets["s\ufffd"] = conn.target
        params = job2.notify_params()
        params[0] = "@@"
        conn.send_raw(notify_line(json.dumps(params).encode().replace(b'"@@"', b'"s\\ud800"')))
        self.wait_share("s\ufffd")
        self.assert_healthy()

    def test_difficulty_1e400_and_minus_zero_ignored(self):
        pool = self.start_pool()
        self.start_miner()
        conn = self.wait_connected()
        self.wait_share(pool.current.job_id)
        for value in (b"1e400", b"-1e400", b"-0", b"-0.0", b"0", b"1e-400", b"-1", b'"2"', b"[]"):
            conn.send_raw(b'{"id":null,"method":"mining.set_difficulty","params":[' + value + b"]}\n")
        # None of them may change the share target: a target of 0 (1e400
        # taken as a number) would find nothing, a negative or zero one
        # taken as a divisor would crash or make every hash a share, which
        # the pool rejects as low difficulty.
        self.assert_healthy(reset_difficulty=False)
        self.assertEqual(pool.rejected(), [])
        log = self.miner.text()
        self.assertNotIn("share difficulty inf", log.lower())


if __name__ == "__main__":
    unittest.main()
