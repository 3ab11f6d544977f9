// The hand-off of found shares from hashing threads to the connection's
// submitter, over a connected socket pair with the test as the pool: what
// goes out, in which order and under which ids, what the log says, and that
// neither a worker set aside nor a flood of shares holds anything up.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pool/client.h"
#include "pool/shares.h"
#include "support/log.h"
#include "support/signal.h"
#include "tests/pool/client_pair.h"
#include "tests/pool/log_lines.h"
#include "tests/socket_pair.h"

namespace {

using namespace std::chrono_literals;
using logtest::messages;
using pool::Handoff;

// A connection with its submitter running, as serve() runs it (holding the
// record by reference here, so that the test decides when it ends).
struct Submitting : pooltest::ClientPair {
    std::thread submitter;
    uint64_t seq = 0;  // the current job's number
    std::string pending;

    // bufferBytes > 0: small socket buffers, so that the pool not reading
    // soon stops the submitter's writes.
    explicit Submitting(int bufferBytes = 0) : ClientPair("Rpayout", 4, bufferBytes) {
        seq = client->switchJob(std::make_shared<support::StopSignal>(), "job");
        submitter = std::thread([c = client.get()] { c->submitLoop(); });
    }
    ~Submitting() {
        closePool();
        end();
    }

    void end() {
        client->endConnection();
        if (submitter.joinable()) submitter.join();
    }

    // The next line the client wrote, or "" after the timeout.
    std::string readLine(std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = pending.find('\n'); nl != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !testsock::waitReadable(pool, static_cast<int>(left.count())))
                return "";
            char buf[4096];
            const long n = testsock::readSome(pool, buf, sizeof buf);
            if (n <= 0) return "";
            pending.append(buf, static_cast<size_t>(n));
        }
    }
};

std::shared_ptr<const std::string> jobOf(int worker) {
    return std::make_shared<const std::string>(fmt::format("job-{}", worker));
}

// Worker w's i-th share: its nonce names both, its extranonce2 and time
// the worker.
uint32_t nonceOf(int worker, int i) {
    return static_cast<uint32_t>(worker) << 24 | static_cast<uint32_t>(i);
}
std::string xn2Of(int worker) {
    return fmt::format("{:04x}", 0xa0 + worker);
}
uint32_t ntimeOf(int worker) {
    return 0x5f000000u + static_cast<uint32_t>(worker);
}

// Hands over `count` shares of worker w, as a worker does; every one must
// be taken.
void handOver(pool::Client& client, uint64_t seq, int worker, int count) {
    const auto job = jobOf(worker);
    for (int i = 0; i < count; ++i) {
        const Handoff h =
            client.queueShare(job, xn2Of(worker), ntimeOf(worker), nonceOf(worker, i), seq);
        ASSERT_EQ(h, Handoff::queued) << worker << " " << i;
    }
}

// The fields of a submit line of payout "Rpayout" (id, worker, extranonce2,
// time, nonce), or none when line is not one.
std::optional<std::vector<std::string>> submitFields(const std::string& line) {
    const std::string head = R"({"id":)";
    const std::string middle = R"(,"method":"mining.submit","params":["Rpayout","job-)";
    const std::string tail = R"("]})";
    if (!line.starts_with(head) || !line.ends_with(tail)) return std::nullopt;
    const size_t idEnd = line.find(',', head.size());
    if (idEnd == std::string::npos || line.compare(idEnd, middle.size(), middle) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> out = {line.substr(head.size(), idEnd - head.size())};
    const std::string rest =
        line.substr(idEnd + middle.size(), line.size() - tail.size() - idEnd - middle.size());
    for (size_t at = 0;;) {
        const size_t comma = rest.find(R"(",")", at);
        out.push_back(rest.substr(at, comma == std::string::npos ? comma : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 3;
    }
    return out;
}

// Checks the submit lines among `lines`: each whole and exact, ids from 101
// up without a gap in the order written, and each worker's shares once each
// and in the order it handed them over. Returns the (worker, nonce) of each
// id, in id order.
std::vector<std::pair<std::string, std::string>> checkSubmits(const std::vector<std::string>& lines,
                                                              int workers, int perWorker) {
    std::vector<std::pair<std::string, std::string>> out;
    std::map<int, int> next;  // per worker: the share expected next
    uint64_t id = pool::kFirstSubmitId;
    for (const auto& line : lines) {
        const auto f = submitFields(line);
        if (!f) {
            EXPECT_EQ(line.find("mining.submit"), std::string::npos) << line;
            continue;
        }
        EXPECT_EQ(f->size(), 5u) << line;
        if (f->size() != 5) continue;
        EXPECT_EQ((*f)[0], std::to_string(id)) << line;
        ++id;
        const int w = std::stoi((*f)[1]);
        EXPECT_EQ((*f)[1], std::to_string(w)) << line;
        EXPECT_EQ((*f)[2], xn2Of(w)) << line;
        EXPECT_EQ((*f)[3], fmt::format("{:08x}", ntimeOf(w))) << line;
        EXPECT_EQ((*f)[4], fmt::format("{:08x}", nonceOf(w, next[w]))) << line;
        ++next[w];
        out.emplace_back((*f)[1], (*f)[4]);
    }
    EXPECT_EQ(out.size(), static_cast<size_t>(workers * perWorker));
    for (int w = 0; w < workers; ++w) EXPECT_EQ(next[w], perWorker) << "worker " << w;
    return out;
}

// Workers hand shares over while the reading side writes and logs lines of
// its own: every share goes out once, whole, in order, under the ids it was
// counted and logged with.
TEST(Submitter, SharesOfManyWorkersGoOutWholeInOrderOnceEach) {
    constexpr int kWorkers = 4;
    constexpr int kEach = 400;
    constexpr int kOwn = 50;
    Submitting s;
    testing::internal::CaptureStderr();
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back(handOver, std::ref(*s.client), s.seq, w, kEach);
    }
    std::thread reading([&] {
        for (int k = 0; k < kOwn; ++k) {
            s.client->send(pool::Request{pool::kAuthorizeId, "mining.authorize", {"own", "x"}});
            support::logf("reading side {}", k);
        }
    });

    std::vector<std::string> lines;
    for (int n = 0; n < kWorkers * kEach + kOwn; ++n) {
        lines.push_back(s.readLine());
        if (lines.back().empty()) break;
    }
    for (auto& t : workers) t.join();
    reading.join();
    s.end();
    const auto log = messages(testing::internal::GetCapturedStderr());

    const auto submits = checkSubmits(lines, kWorkers, kEach);
    int own = 0;
    for (const auto& line : lines) {
        if (line == R"({"id":2,"method":"mining.authorize","params":["own","x"]})") ++own;
    }
    EXPECT_EQ(own, kOwn);
    EXPECT_EQ(s.readLine(50ms), "");
    EXPECT_EQ(s.client->submitCount(), submits.size());
    EXPECT_EQ(s.client->shareCount(), submits.size());
    EXPECT_EQ(s.client->sharesWaiting(), 0u);

    size_t share = 0;
    int reading_lines = 0;
    for (const auto& l : log) {
        if (l.starts_with("reading side ")) {
            ++reading_lines;
        } else if (l.starts_with("share #")) {
            ASSERT_LT(share, submits.size());
            EXPECT_EQ(l, fmt::format("share #{} submitted (job job-{} nonce={})", share + 1,
                                     submits[share].first, submits[share].second));
            ++share;
        }
    }
    EXPECT_EQ(share, submits.size());
    EXPECT_EQ(reading_lines, kOwn);
}

// A worker that is never scheduled again once it has handed a share over
// holds nothing up: the share goes out and is logged, the reading side
// writes and logs, and the connection ends, all while the worker waits.
TEST(Submitter, WorkerSetAsideAfterHandingOverHoldsNothingUp) {
    Submitting s;
    testing::internal::CaptureStderr();
    std::promise<void> handed;
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    std::thread worker([&] {
        const auto job = jobOf(3);
        EXPECT_EQ(s.client->queueShare(job, xn2Of(3), ntimeOf(3), 7, s.seq), Handoff::queued);
        handed.set_value();
        resumed.wait();
        // Back after the connection ended: nothing more goes out.
        EXPECT_EQ(s.client->queueShare(job, xn2Of(3), ntimeOf(3), 8, s.seq),
                  Handoff::connectionOver);
    });
    handed.get_future().wait();

    s.client->send(pool::Request{pool::kAuthorizeId, "mining.authorize", {"own", "x"}});
    support::logLine("reading side goes on");
    std::vector<std::string> lines = {s.readLine(), s.readLine()};
    s.end();  // the submitter leaves while the worker still waits
    auto log = messages(testing::internal::GetCapturedStderr());
    resume.set_value();
    worker.join();

    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(
        lines[0],
        R"({"id":101,"method":"mining.submit","params":["Rpayout","job-3","00a3","5f000003","00000007"]})");
    EXPECT_EQ(lines[1], R"({"id":2,"method":"mining.authorize","params":["own","x"]})");
    std::sort(log.begin(), log.end());
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "reading side goes on");
    EXPECT_EQ(log[1], "share #1 submitted (job job-3 nonce=00000007)");
    EXPECT_EQ(s.readLine(50ms), "");
}

// A share is handed over only while its job is the newest and the
// connection lasts; shares still waiting when the connection ends are
// dropped, never written, and their slots and jobs let go.
TEST(Submitter, NothingGoesOutForAnOldJobOrAfterTheConnectionEnded) {
    pooltest::ClientPair pair("Rpayout", 2);
    auto& c = *pair.client;
    const uint64_t first = c.switchJob(std::make_shared<support::StopSignal>(), "a");
    const auto job = jobOf(1);
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(c.queueShare(job, "00", 1, n, first), Handoff::queued);
    const uint64_t second = c.switchJob(std::make_shared<support::StopSignal>(), "b");
    EXPECT_EQ(c.queueShare(job, "00", 1, 3, first), Handoff::jobOver);
    EXPECT_EQ(c.queueShare(job, "00", 1, 4, second), Handoff::queued);
    EXPECT_EQ(c.sharesWaiting(), 4u);
    EXPECT_EQ(job.use_count(), 5);

    c.endConnection();
    EXPECT_TRUE(c.isOver());
    EXPECT_EQ(c.queueShare(job, "00", 1, 5, second), Handoff::connectionOver);
    c.submitLoop();  // a submitter that comes too late leaves at once
    EXPECT_EQ(c.sharesWaiting(), 0u);
    EXPECT_EQ(job.use_count(), 1);
    EXPECT_EQ(c.submitCount(), 0u);
    EXPECT_EQ(c.shareCount(), 0u);
    EXPECT_FALSE(testsock::waitReadable(pair.pool, 50));
}

// A write that fails breaks the connection before the reading thread
// notices: the shares queued behind it are dropped, not logged as
// submitted into a socket that can no longer send them.
TEST(Submitter, NothingMoreGoesOutAfterAFailedWrite) {
    pooltest::ClientPair pair("Rpayout", 2);
    auto& c = *pair.client;
    const uint64_t seq = c.switchJob(std::make_shared<support::StopSignal>(), "a");
    const auto job = jobOf(1);
    for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(c.queueShare(job, "00", 1, n, seq), Handoff::queued);
    testsock::shutdownWrite(pair.mine);  // the first write fails

    testing::internal::CaptureStderr();
    std::thread submitter([&c] { c.submitLoop(); });
    for (int i = 0; i < 10000 && c.sharesWaiting() > 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(c.sharesWaiting(), 0u);
    c.endConnection();
    submitter.join();
    const auto log = messages(testing::internal::GetCapturedStderr());

    // The failed write itself counts as submitted, as any write does
    // whatever its outcome; the two behind it do not.
    EXPECT_EQ(c.shareCount(), 1u);
    EXPECT_EQ(log, std::vector<std::string>{"share #1 submitted (job job-1 nonce=00000000)"});
}

// Shares found faster than the pool takes them: the slots fill and stay
// full while the pool reads nothing, the workers wait instead of growing
// the queue or dropping a share, and once the pool reads, every share
// arrives.
TEST(Submitter, FloodFillsTheSlotsThenWaitsAndLosesNothing) {
    constexpr int kWorkers = 3;
    // Each worker alone far more than the slots and the socket hold.
    constexpr int kEach = 4000;
    Submitting s(4096);
    testing::internal::CaptureStderr();  // the shares' own lines
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            handOver(*s.client, s.seq, w, kEach);
            finished.fetch_add(1);
        });
    }
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (s.client->sharesWaiting() < pool::ShareQueue::kCapacity &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(s.client->sharesWaiting(), pool::ShareQueue::kCapacity);
    EXPECT_EQ(finished.load(), 0);

    std::vector<std::string> lines;
    for (int n = 0; n < kWorkers * kEach; ++n) {
        lines.push_back(s.readLine());
        if (lines.back().empty()) break;
    }
    for (auto& t : workers) t.join();
    s.end();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(finished.load(), kWorkers);
    checkSubmits(lines, kWorkers, kEach);
    EXPECT_EQ(s.client->shareCount(), static_cast<uint64_t>(kWorkers * kEach));
}

}  // namespace
