#include "support/signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(StopSignal, StaysClosedOnceClosed) {
    support::StopSignal stop;
    EXPECT_FALSE(stop.isClosed());
    stop.close();
    EXPECT_TRUE(stop.isClosed());
    stop.close();
    EXPECT_TRUE(stop.isClosed());
}

TEST(DoneSignal, WaitEndsAtTheTimeWhileOpenAndAtOnceWhenClosed) {
    support::DoneSignal done;
    EXPECT_FALSE(done.waitUntil(Clock::now() + 10ms));
    EXPECT_FALSE(done.waitUntil(Clock::now() - 1s));
    done.close();
    // Closed before the wait: no wake-up is lost, even with the time passed.
    EXPECT_TRUE(done.waitUntil(Clock::now() - 1s));
    EXPECT_TRUE(done.waitUntil(Clock::now() + 1h));
}

TEST(DoneSignal, CloseWakesEveryWaiter) {
    support::DoneSignal done;
    std::vector<int> woken(4, 0);
    std::vector<std::thread> waiters;
    for (auto& w : woken) {
        // A wait that ends by its time instead of the close fails the test
        // after a minute rather than hanging it.
        waiters.emplace_back([&done, &w] { w = done.waitUntil(Clock::now() + 60s) ? 1 : 0; });
    }
    done.close();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken, std::vector<int>(4, 1));
}

}  // namespace
