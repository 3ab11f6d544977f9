#include "support/platform.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdint>
#include <vector>

namespace {

// The count follows the process's affinity mask, not the machine: narrow
// the mask to one processor (then two, when there are two) and restore it.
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

}  // namespace
