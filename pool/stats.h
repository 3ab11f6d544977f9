// The hash-rate reporter: one per connection, on a thread of its own, it
// logs the rate, the shares and the newest job every period until the
// connection's done signal closes.
#pragma once

#include <chrono>
#include <string>

#include "support/signal.h"

namespace pool {

class Client;

inline constexpr auto kReportPeriod = std::chrono::seconds(15);

// Logs "hashrate ... | shares N | job ID" every period until done is
// closed. It sees the connection only through its read-only counters.
void statsLoop(const Client& client, support::DoneSignal& done,
               std::chrono::steady_clock::duration period = kReportPeriod);

// A rate in hashes per second with two decimals and a unit from H/s to TH/s.
std::string humanRate(double hashesPerSecond);

}  // namespace pool
