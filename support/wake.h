// A counter one thread sleeps on until other threads move it: how threads
// that must never block (hashing threads at idle priority, which the
// scheduler may set aside at any instruction for as long as other work
// fills the processors) wake one that must not wait on them. Moving it
// takes no lock that the sleeper could need: on Linux a futex, on Windows
// WaitOnAddress. One file per platform: wake_posix.cpp, wake_win.cpp.
#pragma once

#include <atomic>
#include <cstdint>

namespace support {

class WakeCounter {
  public:
    // Read before looking for work: if the counter has moved by the time
    // waitWhile(seen) runs, that returns at once, so no wake-up is lost.
    uint32_t value() const { return count_.load(std::memory_order_acquire); }
    // Advances the counter (release: what was done before is seen by the
    // woken thread) and wakes the thread sleeping on it, if any.
    void bump();
    // Sleeps until the counter differs from seen.
    void waitWhile(uint32_t seen);

  private:
    std::atomic<uint32_t> count_{0};
};

}  // namespace support
