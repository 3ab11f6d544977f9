#include "support/log.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdlib>

namespace {

// The stamps are checked in UTC. POSIX reads the zone from TZ, which the
// test sets; Windows uses the system's zone, which a program cannot change
// for itself (under Wine it follows the TZ the process started with).
bool inUtc() {
#if defined(_WIN32)
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = ::GetTimeZoneInformation(&zone);
    return zone.Bias == 0 && (kind != TIME_ZONE_ID_DAYLIGHT || zone.DaylightBias == 0);
#else
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
#endif
}

TEST(Log, PrefixIsZeroPaddedLocalTime) {
    if (!inUtc()) GTEST_SKIP() << "the system time zone is not UTC (run with TZ=UTC)";
    // 2009-01-03 18:15:05 UTC
    EXPECT_EQ(support::logPrefix(1231006505), "2009/01/03 18:15:05 ");
    // every field but the year padded to two digits
    EXPECT_EQ(support::logPrefix(0), "1970/01/01 00:00:00 ");
}

}  // namespace
