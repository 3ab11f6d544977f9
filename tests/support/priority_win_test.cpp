// The hashing threads' priority: lowered for the calling thread alone, so
// that the thread that started it (in the miner, the one talking to the
// pool) keeps its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "support/platform.h"

namespace {

TEST(Priority, LowersTheCallingThreadOnly) {
    const int before = ::GetThreadPriority(::GetCurrentThread());
    int inside = THREAD_PRIORITY_ERROR_RETURN;
    std::thread([&] {
        support::lowerThreadPriority();
        inside = ::GetThreadPriority(::GetCurrentThread());
    }).join();
    EXPECT_EQ(inside, THREAD_PRIORITY_IDLE);
    EXPECT_EQ(::GetThreadPriority(::GetCurrentThread()), before);
}

}  // namespace
