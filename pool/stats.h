// The hash-rate reporter: one per connection, on a thread of its own, it
// logs the rate, the shares and the newest job every period until the
// connection's done signal closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace pool {

class Client;

inline constexpr auto kReportPeriod = std::chrono::seconds(15);

// One-shot broadcast that the reporter waits on; closed when the
// connection ends.
class DoneSignal {
  public:
    void close();
    // Waits until the signal is closed or the time comes; true when closed.
    bool waitUntil(std::chrono::steady_clock::time_point until);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
};

// Logs "hashrate ... | shares N | job ID" every period until done is
// closed. It sees the connection only through its read-only counters.
void statsLoop(const Client& client, DoneSignal& done,
               std::chrono::steady_clock::duration period = kReportPeriod);

// A rate in hashes per second with two decimals and a unit from H/s to TH/s.
std::string humanRate(double hashesPerSecond);

}  // namespace pool
