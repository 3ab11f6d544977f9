// The processor count on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>
#include <cstdint>

#include "support/platform.h"

namespace {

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

}  // namespace
