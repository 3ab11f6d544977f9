#include "support/log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Log, PrefixIsZeroPaddedLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 2009-01-03 18:15:05 UTC
    EXPECT_EQ(support::logPrefix(1231006505), "2009/01/03 18:15:05 ");
    // every field but the year padded to two digits
    EXPECT_EQ(support::logPrefix(0), "1970/01/01 00:00:00 ");
}

}  // namespace
