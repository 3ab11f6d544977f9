// The wake counter on WaitOnAddress (Windows 8 and later): the kernel keys
// the sleeper by the counter's address, and the waker takes no lock.
// libstdc++'s own atomic wait has no such call on Windows and falls back to
// a mutex and condition variable, which a preempted idle-priority waker
// could hold.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>

#include "support/wake.h"

namespace support {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void WakeCounter::bump() {
    count_.fetch_add(1, std::memory_order_release);
    WakeByAddressSingle(static_cast<void*>(&count_));
}

void WakeCounter::waitWhile(uint32_t seen) {
    // Returns on a wake-up or spuriously; only a moved counter ends it.
    while (count_.load(std::memory_order_acquire) == seen) {
        WaitOnAddress(static_cast<volatile void*>(&count_), &seen, sizeof seen, INFINITE);
    }
}

}  // namespace support
