/*
 * Checks three steps of the miner's start: rewriting the pool address the user typed, bounding the
 * thread count, and one round of the connect loop. The first two are plain input and output
 * tables. The connect round is driven through two callbacks that record their calls, while stderr
 * is captured, so the order of events and the log text can be compared without a network or a real
 * wait.
 */
#include "cmd/velk-miner/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/cmd/case_name.h"

namespace {

struct PoolCase {
    std::string text;
    std::string want;
};
// Found by argument-dependent lookup when gtest prints a parameter, so it has to share the
// namespace of PoolCase.
void PrintTo(const PoolCase& c, std::ostream* os) {
    *os << testnames::encode(c.text);
}

class NormalizePool : public testing::TestWithParam<PoolCase> {};

TEST_P(NormalizePool, Rewrites) {
    EXPECT_EQ(cli::normalizePool(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizePool,
    testing::Values(
        PoolCase{"  stratum+tcp://pool.example:4444/  ", "pool.example:4444"},
        PoolCase{"stratum+tcp://pool.example", "pool.example:3333"},
        PoolCase{"stratum://pool.example", "pool.example:3333"},
        PoolCase{"tcp://pool.example", "pool.example:3333"},
        PoolCase{"pool.example", "pool.example:3333"},
        // Each prefix is tested once, in order.
        PoolCase{"stratum+tcp://tcp://h", "h:3333"}, PoolCase{"stratum://tcp://h", "h:3333"},
        PoolCase{"tcp://stratum://h", "stratum://h"},
        PoolCase{"tcp://stratum+tcp://h", "stratum+tcp://h"},
        PoolCase{"stratum+tcp://stratum+tcp://h", "stratum+tcp://h"},
        PoolCase{"STRATUM+TCP://h:1", "STRATUM+TCP://h:1"},
        // One trailing slash goes.
        PoolCase{"h//", "h/:3333"}, PoolCase{"h/", "h:3333"}, PoolCase{"", ":3333"},
        PoolCase{"/", ":3333"}, PoolCase{" / ", ":3333"}, PoolCase{"stratum+tcp://", ":3333"},
        // Anything holding a ':' passes as it is.
        PoolCase{"[::1]", "[::1]"}, PoolCase{"h:", "h:"}, PoolCase{"h:x:y", "h:x:y"},
        // White space is trimmed before the prefixes, only at the ends.
        PoolCase{"\t\n\v\f\r h \t\n\v\f\r", "h:3333"}, PoolCase{" tcp:// h", " h:3333"},
        PoolCase{"h /", "h :3333"}, PoolCase{"\xC2\x85\xC2\xA0h\xC2\xA0\xC2\x85", "h:3333"},
        PoolCase{"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9h"
                 "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
                 "h:3333"},
        // Not White_Space: zero-width space, BOM, a stray UTF-8 byte.
        PoolCase{"\xE2\x80\x8Bh\xEF\xBB\xBF", "\xE2\x80\x8Bh\xEF\xBB\xBF:3333"},
        PoolCase{"h\xA0", "h\xA0:3333"}, PoolCase{"\x85h", "\x85h:3333"}));

TEST(ClampThreads, IntoOneTo256) {
    // The extremes catch a clamp that narrows first: kMax cut to 32 bits would be -1 and come out
    // as 1 instead of 256.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const std::vector<std::pair<int64_t, int64_t>> cases = {{kMin, 1},  {-4, 1},     {0, 1},
                                                            {1, 1},     {16, 16},    {256, 256},
                                                            {257, 256}, {1000, 256}, {kMax, 256}};
    for (auto [in, want] : cases) EXPECT_EQ(cli::clampThreads(in), want) << in;
}

struct Round {
    std::vector<std::string> events;
    std::string log;
};

// Runs connectOnce with a session that ends at once with the given result. The pause callback only
// notes the seconds, so no test really waits. Stderr capture must be closed by GetCapturedStderr
// before another round can start one.
Round oneRound(support::Error result) {
    Round round;
    testing::internal::CaptureStderr();
    cli::connectOnce(
        [&] {
            round.events.push_back("run");
            return result;
        },
        [&](std::chrono::seconds s) {
            round.events.push_back("pause " + std::to_string(s.count()));
        });
    round.log = testing::internal::GetCapturedStderr();
    return round;
}

TEST(ConnectOnce, LogsTheErrorThenPauses) {
    const Round round = oneRound(support::Error("dial tcp 127.0.0.1:1: connection refused"));
    EXPECT_EQ(round.events, (std::vector<std::string>{"run", "pause 5"}));
    // Only the end of the line is compared, which leaves whatever precedes the message open.
    EXPECT_TRUE(round.log.ends_with(
        " connection lost: dial tcp 127.0.0.1:1: connection refused; reconnecting in 5s\n"))
        << round.log;
    // The first newline is also the last character, so exactly one line was logged.
    EXPECT_EQ(round.log.find('\n'), round.log.size() - 1) << round.log;
}

TEST(ConnectOnce, PausesSilentlyWithoutError) {
    // A default-constructed Error stands for no error: nothing is logged, yet the pause still
    // follows.
    const Round round = oneRound(support::Error());
    EXPECT_EQ(round.events, (std::vector<std::string>{"run", "pause 5"}));
    EXPECT_EQ(round.log, "");
}

}  // namespace
