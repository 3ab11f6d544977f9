// Start-up helpers: the pool address rules, the thread limits and one round
// of the reconnect loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace cli {

inline constexpr int64_t kMinThreads = 1;
inline constexpr int64_t kMaxThreads = 256;
inline constexpr std::chrono::seconds kReconnectPause{5};

// Trims Unicode white space, drops the "stratum+tcp://", "stratum://" and
// "tcp://" prefixes (each tested once, in that order), one trailing "/", and
// appends ":3333" when no ":" is left. Anything with a ":" passes as it is:
// a bad address fails when connecting, which the loop logs and retries.
std::string normalizePool(std::string_view text);

// 0 or less becomes 1, more than 256 becomes 256; nothing is reported.
int64_t clampThreads(int64_t threads);

using RunConnection = std::function<support::Error()>;
using Pause = std::function<void(std::chrono::seconds)>;

// One round of the endless loop: a whole connection, the "connection lost"
// line when it ended with an error, then the pause whatever it returned.
void connectOnce(const RunConnection& run, const Pause& pause);

}  // namespace cli
