// The Windows platform layer's own pieces: the UTF-16 command line as the
// option parser gets it, and the log's stamp in the system's time zone.
#include "support/platform_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "support/log.h"

#include <string>
#include <vector>

namespace {

TEST(WideCommandLine, ArgumentsArriveAsUtf8) {
    const struct {
        const wchar_t* line;
        std::vector<std::string> args;
    } cases[] = {
        {L"velk-miner.exe", {}},
        {L"velk-miner.exe -threads 2", {"-threads", "2"}},
        {L"\"C:\\Program Files\\velk-miner.exe\" -payout R1", {"-payout", "R1"}},
        // Quotes group; backslashes before a quote halve, a lone one stays.
        {L"m.exe \"a b\" c\\d \"e\\\"f\"", {"a b", "c\\d", "e\"f"}},
        {L"m.exe \"\"", {""}},
        // Outside the ANSI code page and outside the basic plane alike.
        {L"m.exe -pool caf\u00e9:1 \u6c60 \U0001F600",
         {"-pool", "caf\xc3\xa9:1", "\xe6\xb1\xa0", "\xf0\x9f\x98\x80"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::win::argsFromCommandLine(c.line), c.args);
    }
}

// A lone surrogate has no UTF-8 form: it becomes U+FFFD, as on Linux a
// stray byte is shown, instead of vanishing or ending the argument.
TEST(WideCommandLine, UnpairedSurrogateBecomesReplacement) {
    const wchar_t text[] = {L'a', 0xD800, L'b', 0};
    EXPECT_EQ(support::win::utf8FromWide(text),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(support::win::utf8FromWide(L""), "");
}

// The stamp is in the system's time zone, which a program cannot change
// for itself; under Wine it follows the TZ the process started with.
TEST(Log, PrefixIsZeroPaddedLocalTime) {
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = ::GetTimeZoneInformation(&zone);
    if (zone.Bias != 0 || (kind == TIME_ZONE_ID_DAYLIGHT && zone.DaylightBias != 0)) {
        GTEST_SKIP() << "the system time zone is not UTC (under Wine: TZ=UTC)";
    }
    // 2009-01-03 18:15:05 UTC
    EXPECT_EQ(support::logPrefix(1231006505), "2009/01/03 18:15:05 ");
    // every field but the year padded to two digits
    EXPECT_EQ(support::logPrefix(0), "1970/01/01 00:00:00 ");
}

}  // namespace
