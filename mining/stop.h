// The stop signal of one job: made open when the job is taken in, closed
// once when a newer job replaces it or the connection ends, and tested
// without blocking by that job's workers between batches.
#pragma once

#include <atomic>

namespace mining {

class StopSignal {
  public:
    void close() { closed_.store(true, std::memory_order_release); }
    bool isClosed() const { return closed_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> closed_{false};
};

}  // namespace mining
