// The done signal's waiting side; the stop signal is all in the header.
#include "support/signal.h"

namespace support {

void DoneSignal::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    // Outside the lock, so the woken waiter need not wait for it again.
    cv_.notify_all();
}

bool DoneSignal::waitUntil(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, until, [this] { return closed_; });
}

}  // namespace support
