/*
 * Pins the text of a hash rate and the log lines that statsLoop writes from a client's counters.
 * The loop blocks its caller until done is closed, so two tests run it on a thread with a short
 * period, let it report, then close done and join before reading the captured stderr. Expected
 * lines lack the logger's prefix, which messages strips.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "pool/client.h"
#include "pool/stats.h"
#include "support/signal.h"
#include "tests/pool/client_pair.h"
#include "tests/pool/log_lines.h"

namespace {

using namespace std::chrono_literals;
using logtest::messages;
using pooltest::newClient;

TEST(HumanRate, ScalesByThousandsUpToTera) {
    struct Case {
        double rate;
        const char* text;
    };
    // The unit is chosen before rounding, so 999.999 prints as 1000.00 H/s and not as 1.00 kH/s.
    // Tera is the largest unit, so 2.5e15 stays in TH/s.
    const Case cases[] = {
        {0, "0.00 H/s"},        {999.999, "1000.00 H/s"},
        {1000, "1.00 kH/s"},    {999999.999, "1000.00 kH/s"},
        {1234567, "1.23 MH/s"}, {4.5e9, "4.50 GH/s"},
        {1e12, "1.00 TH/s"},    {2.5e15, "2500.00 TH/s"},
        {0.125, "0.12 H/s"},  // nearest, ties to even on the exact binary value
        {0.375, "0.38 H/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pool::humanRate(c.rate), c.text) << c.rate;
    }
}

TEST(StatsLoop, ReportsCountersAndLastJobEachPeriodUntilDone) {
    auto client = newClient();
    testing::internal::CaptureStderr();  // the shares' own lines
    for (int i = 0; i < 3; ++i) client->submitShare("job-7", "", 0, 0);
    testing::internal::GetCapturedStderr();
    client->switchJob(std::make_shared<support::StopSignal>(), "job-7");
    auto done = std::make_shared<support::DoneSignal>();
    testing::internal::CaptureStderr();
    std::thread reporter([&] { pool::statsLoop(*client, *done, 20ms); });
    // Added while the loop runs, so the rate in a given report depends on timing; the checks below
    // leave the number open.
    client->addHashes(1'000'000'000);
    std::this_thread::sleep_for(300ms);  // many periods, so at least one report
    done->close();
    reporter.join();  // returns once done is closed
    auto lines = messages(testing::internal::GetCapturedStderr());
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) {
        EXPECT_TRUE(l.starts_with("hashrate ")) << l;
        EXPECT_TRUE(l.ends_with("/s | shares 3 | job job-7")) << l;
    }
}

TEST(StatsLoop, FirstReportWithNothingDoneShowsZeroAndEmptyJob) {
    auto client = newClient();
    auto done = std::make_shared<support::DoneSignal>();
    testing::internal::CaptureStderr();
    std::thread reporter([&] { pool::statsLoop(*client, *done, 20ms); });
    std::this_thread::sleep_for(300ms);
    done->close();
    reporter.join();
    auto lines = messages(testing::internal::GetCapturedStderr());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "hashrate 0.00 H/s | shares 0 | job ");
}

TEST(StatsLoop, ClosedDoneEndsWithoutReport) {
    auto client = newClient();
    auto done = std::make_shared<support::DoneSignal>();
    done->close();
    testing::internal::CaptureStderr();
    // With a period of one hour, the call returns promptly only because a closed done cuts the
    // wait short.
    pool::statsLoop(*client, *done, 1h);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
