// The command line: the four options, their parser and the usage text.
// Parsing returns what happened instead of ending the process, so main()
// alone decides what is printed and with which exit status.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/version.h"

namespace cli {

inline constexpr std::string_view kVersion = VELK_VERSION;
inline constexpr std::string_view kDefaultPool = VELK_DEFAULT_POOL;

struct Options {
    std::string pool;      // -o, before normalizePool
    std::string password;  // -p, the authorize request's password
    int64_t threads = 1;   // -t, before clamping
    std::string payout;    // -u, exactly as typed
};

// The defaults: the build's pool, the placeholder password, `cpus` threads
// and no payout address.
Options defaultOptions(int64_t cpus);

enum class ParseStatus {
    ok,     // options holds the values to run with
    help,   // -h, -help, --h or --help: usage text, status 0
    error,  // message, then the usage text, status 2
};

struct ParseResult {
    ParseStatus status = ParseStatus::ok;
    Options options;
    std::string message;  // set for ParseStatus::error, without a line feed
};

// Reads the arguments after the program name over `defaults`. Options end at
// "--" (consumed), or at "-" or any argument not starting with "-"; what
// follows is ignored.
ParseResult parseArgs(std::span<const std::string> args, const Options& defaults);

// The value of -t: a signed 64-bit integer, decimal or with a 0x/0o/0b or
// bare 0 prefix, optional sign, single underscores between digits and after
// a prefix. Errors "parse error" and "value out of range".
support::Result<int64_t> parseInt64(std::string_view text);

// The usage text that printUsage writes, listing `defaults` as the defaults.
std::string usageText(const Options& defaults);
void printUsage(const Options& defaults);

}  // namespace cli
