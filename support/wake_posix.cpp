// The wake counter on std::atomic's own wait and notify. With libstdc++ on
// Linux they are a futex on the counter's word: the notifier makes one
// system call when someone sleeps and takes no lock. On a POSIX system
// without a futex, libstdc++ falls back to a mutex and condition variable
// shared by many addresses; a port there wants the system's own call
// (docs/architecture.md).
#include "support/wake.h"

namespace support {

void WakeCounter::bump() {
    count_.fetch_add(1, std::memory_order_release);
    count_.notify_one();
}

void WakeCounter::waitWhile(uint32_t seen) {
    count_.wait(seen, std::memory_order_acquire);
}

}  // namespace support
