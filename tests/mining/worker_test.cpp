// The worker and the job intake against a Client on one end of a
// connected socket pair: what reaches the pool, the counters, and when workers leave.
// Shares are checked here with OpenSSL, apart from the miner's own hashing.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mining/job.h"
#include "mining/notify.h"
#include "mining/worker.h"
#include "pool/client.h"
#include "support/hex.h"
#include "support/signal.h"
#include "tests/socket_pair.h"

namespace mining {
namespace {

using namespace std::chrono_literals;

const std::string kAddr = "RTestAddressTestAddressTestAddress1";

struct Pair {
    std::shared_ptr<pool::Client> client;
    testsock::Handle peer = -1;  // the pool's end
    std::string pending;
    // The connection's submitter, as serve() runs it; it holds the record
    // by reference, so that workersGone() counts only the workers.
    std::thread submitter;

    Pair(int64_t threads, int64_t xn2size) {
        auto [mine, theirs] = testsock::makePair();
        EXPECT_GE(mine, 0);
        client = std::make_shared<pool::Client>(support::Socket(mine), kAddr, threads);
        peer = theirs;
        // The subscription data comes the way it does from a pool: in the
        // subscribe reply, read on this (the reading) thread.
        const std::string reply =
            fmt::format("{{\"id\":1,\"result\":[[],\"aabbccdd\",{}]}}\n", xn2size);
        EXPECT_EQ(testsock::writeSome(peer, reply), static_cast<long>(reply.size()));
        EXPECT_FALSE(client->readUntil(pool::kSubscribeId));
        submitter = std::thread([c = client.get()] { c->submitLoop(); });
    }
    ~Pair() {
        hangUp();
        endConnection();
    }

    // The connection ends as at the end of serve(): the submitter drops
    // what is still waiting and leaves, and the counters stand still.
    void endConnection() {
        client->endConnection();
        if (submitter.joinable()) submitter.join();
    }

    // The pool closes its end: the submitter, blocked in send, gets out, and
    // a worker waiting for room to hand a share over with it.
    void hangUp() {
        if (peer >= 0) testsock::close(peer);
        peer = -1;
    }

    // Moves the connection on to job number seq (from below) with jobs of
    // its own, leaving every test job's stop signal as it is.
    void advanceJobSeqTo(uint64_t seq) {
        for (uint64_t n = 0; n < seq && !client->isCurrent(seq); ++n) {
            client->switchJob(std::make_shared<support::StopSignal>(), "other");
        }
    }

    // The next line from the miner, or "" after the timeout.
    std::string readLine(std::chrono::milliseconds timeout = 10s) {
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl + 1);
                pending.erase(0, nl + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            if (!testsock::waitReadable(peer, static_cast<int>(left.count()))) return "";
            char buf[4096];
            const long n = testsock::readSome(peer, buf, sizeof buf);
            if (n <= 0) return "";
            pending.append(buf, static_cast<size_t>(n));
        }
    }

    // Waits (bounded) until only this test holds the client: every worker left.
    bool workersGone(std::chrono::milliseconds timeout = 20s) {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (client.use_count() > 1) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

std::vector<uint8_t> sha256d(const std::vector<uint8_t>& data) {
    uint8_t a[32], b[32];
    SHA256(data.data(), data.size(), a);
    SHA256(a, 32, b);
    return std::vector<uint8_t>(b, b + 32);
}

void putLE(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The header hash of a submitted share, worked out from the job's fields.
mpz_class shareHashValue(const Job& job, const std::vector<uint8_t>& xn1,
                         const std::vector<uint8_t>& xn2, uint32_t nonce) {
    std::vector<uint8_t> cb = job.coinb1;
    cb.insert(cb.end(), xn1.begin(), xn1.end());
    cb.insert(cb.end(), xn2.begin(), xn2.end());
    cb.insert(cb.end(), job.coinb2.begin(), job.coinb2.end());
    std::vector<uint8_t> root = sha256d(cb);
    for (const auto& b : job.branches) {
        root.insert(root.end(), b.begin(), b.end());
        root = sha256d(root);
    }
    std::vector<uint8_t> header;
    putLE(header, job.version);
    header.insert(header.end(), job.prevHash.begin(), job.prevHash.end());
    header.insert(header.end(), root.begin(), root.end());
    putLE(header, job.ntime);
    putLE(header, job.nbits);
    putLE(header, nonce);
    std::vector<uint8_t> h = sha256d(header);
    mpz_class v;
    mpz_import(v.get_mpz_t(), 32, -1, 1, 0, 0, h.data());
    return v;
}

std::shared_ptr<Job> makeJob(const mpz_class& target, uint64_t seq = 1) {
    auto job = std::make_shared<Job>();
    job->seq = seq;
    job->stopSignal = std::make_shared<support::StopSignal>();
    job->jobID = "j<&>1";  // the request encoder escapes these
    for (size_t i = 0; i < 32; ++i) job->prevHash[i] = static_cast<uint8_t>(i * 3);
    job->coinb1 = support::hexDecode("01000000010000").value;
    job->coinb2 = support::hexDecode("ffffffff0100").value;
    chain::Hash branch{};
    branch.fill(0x5a);
    job->branches = {branch, chain::Hash{}};
    job->version = 0x20000000;
    job->nbits = 0x1d00ffff;
    job->ntime = 0x1a2b;  // submitted as 00001a2b
    job->check = TargetCheck::from(target);
    return job;
}

TEST(Mine, EverySubmittedShareMeetsTheTarget) {
    Pair pair(2, 4);
    const mpz_class target = mpz_class(1) << 249;  // about one hash in 128
    auto job = makeJob(target);
    pair.advanceJobSeqTo(1);
    std::thread worker(mine, pair.client, std::shared_ptr<const Job>(job), 1);

    uint64_t lastNonce = 0;
    for (uint64_t i = 0; i < 40; ++i) {
        // One worker: its lines come in id order, only the nonce is open.
        const std::string line = pair.readLine();
        const std::string head = fmt::format(
            R"({{"id":{},"method":"mining.submit","params":["{}","j\u003c\u0026\u003e1",)"
            R"("00000001","00001a2b",")",
            101 + i, kAddr);
        const std::string tail = "\"]}\n";
        ASSERT_EQ(line.size(), head.size() + 8 + tail.size()) << line;
        ASSERT_EQ(line.substr(0, head.size()), head) << line;
        ASSERT_EQ(line.substr(head.size() + 8), tail) << line;
        const std::string hex = line.substr(head.size(), 8);
        ASSERT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
        const uint32_t nonce = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        if (i > 0) {
            EXPECT_GT(nonce, lastNonce);
        }
        lastNonce = nonce;
        EXPECT_LE(shareHashValue(*job, *pair.client->extranonce1(), {0, 0, 0, 1}, nonce), target)
            << "nonce " << hex;
    }
    job->stopSignal->close();
    pair.hangUp();  // a worker waiting on a blocked submitter gets on
    worker.join();
    pair.endConnection();
    EXPECT_GE(pair.client->submitCount(), 40u);
    EXPECT_EQ(pair.client->shareCount(), pair.client->submitCount());
    EXPECT_EQ(pair.client->hashCount() % 8192, 0u);
    EXPECT_GT(pair.client->hashCount(), lastNonce);
}

// Every nonce is a share; once jobSeq moves on, the next share is not sent
// and the worker leaves at once, counting the hashes it made.
TEST(Mine, TargetAtTheTopTakesEveryNonceUntilJobSeqMoves) {
    Pair pair(1, 2);
    auto job = makeJob(mpz_class(1) << 256);
    pair.advanceJobSeqTo(1);
    std::thread worker(mine, pair.client, std::shared_ptr<const Job>(job), 0);
    uint64_t lines = 0;
    for (; lines < 20; ++lines) {
        std::string line = pair.readLine();
        EXPECT_NE(line.find(fmt::format("\"0000\",\"00001a2b\",\"{:08x}\"]", lines)),
                  std::string::npos)
            << line;
    }
    pair.advanceJobSeqTo(2);
    while (!pair.readLine(300ms).empty()) ++lines;  // unblock a submitter stuck in send
    worker.join();
    pair.endConnection();
    const uint64_t sent = pair.client->submitCount();
    EXPECT_EQ(lines, sent);
    EXPECT_EQ(pair.client->shareCount(), sent);
    EXPECT_LT(sent, 8192u);
    // Nonces 0 .. sent-1 went out; nonce `sent` was hashed and dropped.
    EXPECT_EQ(pair.client->hashCount(), sent + 1);
}

// Once the connection is over a worker queues no more of its batch's
// shares: it leaves at the first one, counting the hashes up to it, and
// nothing more reaches the pool; the same when the connection ends while
// shares flood in.
TEST(Mine, WorkerLeavesAtItsNextShareOnceTheConnectionIsOver) {
    {
        Pair pair(1, 2);
        auto job = makeJob(mpz_class(1) << 256);
        pair.advanceJobSeqTo(1);
        pair.endConnection();
        mine(pair.client, job, 0);
        EXPECT_EQ(pair.client->hashCount(), 1u);  // nonce 0, not handed over
        EXPECT_EQ(pair.client->submitCount(), 0u);
        EXPECT_EQ(pair.client->sharesWaiting(), 0u);
        EXPECT_EQ(pair.readLine(50ms), "");
    }
    {
        Pair pair(1, 2);
        auto job = makeJob(mpz_class(1) << 256);
        pair.advanceJobSeqTo(1);
        std::thread worker(mine, pair.client, std::shared_ptr<const Job>(job), 0);
        for (int i = 0; i < 20; ++i) EXPECT_NE(pair.readLine(), "");
        // The job and its stop signal stay as they are: only the
        // connection's end makes the worker leave.
        pair.client->endConnection();
        while (!pair.readLine(300ms).empty()) {  // unblock a submitter stuck in send
        }
        worker.join();
        pair.endConnection();
        const uint64_t sent = pair.client->submitCount();
        EXPECT_EQ(pair.client->shareCount(), sent);
        EXPECT_LT(sent, pair.client->hashCount());
        EXPECT_EQ(pair.readLine(50ms), "");
    }
}

TEST(Mine, StoppedOrOutdatedJobHashesNothing) {
    for (bool closeSignal : {true, false}) {
        Pair pair(1, 4);
        auto job = makeJob(mpz_class(1) << 256);
        pair.advanceJobSeqTo(closeSignal ? 1 : 2);  // else a newer job exists
        if (closeSignal) job->stopSignal->close();
        mine(pair.client, job, 0);
        EXPECT_EQ(pair.client->hashCount(), 0u);
        EXPECT_EQ(pair.client->submitCount(), 0u);
        EXPECT_EQ(pair.readLine(50ms), "");
    }
}

// With one extranonce2 value for 256 workers each has 1/256 of the nonces;
// when they are spent the worker stops instead of searching them again.
TEST(Mine, WorkerLeavesWhenItsNoncesAreSpent) {
    Pair pair(256, 0);
    auto job = makeJob(0);  // no share to find
    pair.advanceJobSeqTo(1);
    mine(pair.client, job, 255);
    EXPECT_EQ(pair.client->hashCount(), (uint64_t{1} << 32) / 256);
    EXPECT_EQ(pair.client->submitCount(), 0u);
}

std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

std::vector<std::string> notifyParams(const std::string& id) {
    return {q(id),         q(std::string(64, '0')), q("01"),       q("02"), "[]",
            q("20000000"), q("1d00ffff"),           q("5f5e1000"), "true"};
}

TEST(HandleNotify, JobsReplaceEachOtherAndMalformedOnesChangeNothing) {
    Pair pair(3, 4);
    auto& c = *pair.client;

    handleNotify(pair.client, notifyParams("a"));
    EXPECT_TRUE(c.isCurrent(1));
    std::shared_ptr<const support::StopSignal> first = c.currentStop();
    EXPECT_EQ(c.lastJobId(), "a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isClosed());

    auto seven = notifyParams("b");
    seven.resize(7);
    auto badPrev = notifyParams("b");
    badPrev[1] = q(std::string(62, '0'));
    for (const auto& bad : {seven, badPrev}) {
        handleNotify(pair.client, bad);
        EXPECT_TRUE(c.isCurrent(1));
        EXPECT_EQ(c.currentStop(), first);
        EXPECT_EQ(c.lastJobId(), "a");
        EXPECT_FALSE(first->isClosed());
    }

    handleNotify(pair.client, notifyParams("c"));
    EXPECT_TRUE(first->isClosed());
    EXPECT_TRUE(c.isCurrent(2));
    EXPECT_NE(c.currentStop(), first);
    EXPECT_EQ(c.lastJobId(), "c");

    c.stopWorkers();
    c.stopWorkers();  // nothing left to close: harmless
    EXPECT_FALSE(c.currentStop());
    EXPECT_TRUE(pair.workersGone());
}

#if defined(__linux__)
// The scheduling policy of every thread of this process, from
// /proc/self/task/TID/stat (its 41st field).
std::vector<int> threadPolicies() {
    std::vector<int> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = stat.rfind(')');  // the name may hold spaces
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 2));
        std::string field;
        for (int n = 3; n <= 41 && fields >> field; ++n) {
            if (n == 41) out.push_back(std::stoi(field));
        }
    }
    return out;
}

// The workers hash at idle priority; the thread that takes the jobs in (in
// the miner, the one that reads from and writes to the pool) keeps its own.
TEST(HandleNotify, WorkersRunAtIdlePriority) {
    auto idle = [] {
        auto p = threadPolicies();
        return std::count(p.begin(), p.end(), SCHED_IDLE);
    };
    auto waitFor = [&](long count) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (idle() != count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        return idle();
    };
    // Workers of earlier tests may still be on their way out.
    ASSERT_EQ(waitFor(0), 0);
    Pair pair(3, 4);
    handleNotify(pair.client, notifyParams("a"));
    EXPECT_EQ(waitFor(3), 3);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    pair.client->stopWorkers();
    pair.hangUp();
    EXPECT_TRUE(pair.workersGone());
}
#endif

}  // namespace
}  // namespace mining
