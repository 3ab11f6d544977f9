// The one-shot signals: each starts open, is closed once by the thread that
// ends something, and stays closed. The connection and the workers both use
// them, so they sit below both.
//
// StopSignal is for hot loops: a lone atomic flag tested without blocking
// between batches (a job's workers, told that a newer job replaced theirs).
// DoneSignal is for threads that sleep until something ends or a time comes
// (the reporter, told that its connection ended).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace support {

class StopSignal {
  public:
    void close() { closed_.store(true, std::memory_order_release); }
    bool isClosed() const { return closed_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> closed_{false};
};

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

}  // namespace support
