#include "support/platform.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#else
#include <sched.h>
#endif

#include <cstdint>
#include <vector>

namespace {

#if defined(_WIN32)

// The count follows the process's affinity mask, not the machine: narrow
// the mask to one processor (then two, when there are two) and restore it.
TEST(Cpus, FollowAffinityMask) {
    const HANDLE self = ::GetCurrentProcess();
    DWORD_PTR original = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(self, &original, &system));
    EXPECT_EQ(support::availableCpus(), std::popcount(static_cast<uint64_t>(original)));

    DWORD_PTR pinned = 0;
    for (int n = 1; n <= 2 && n <= std::popcount(static_cast<uint64_t>(original)); ++n) {
        const DWORD_PTR rest = original & ~pinned;
        pinned |= rest & (~rest + 1);  // the lowest allowed processor not yet in
        ASSERT_TRUE(::SetProcessAffinityMask(self, pinned));
        EXPECT_EQ(support::availableCpus(), n);
    }
    ASSERT_TRUE(::SetProcessAffinityMask(self, original));
}

#else

TEST(Cpus, FollowAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(support::availableCpus(), CPU_COUNT(&original));

    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    }
    for (size_t n = 1; n <= allowed.size(); ++n) {
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &pinned);
        ASSERT_EQ(sched_setaffinity(0, sizeof pinned, &pinned), 0);
        EXPECT_EQ(support::availableCpus(), static_cast<int64_t>(n));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

#endif

}  // namespace
