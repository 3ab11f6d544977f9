// The processors on Linux: the affinity mask, and the capability bits the
// kernel hands every process.
#include <sched.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cerrno>

#include "support/platform.h"

namespace support {

int64_t availableCpus() {
    // Grow the set until the kernel's mask fits: a fixed cpu_set_t stops at
    // 1024 processors and the call then fails with EINVAL.
    for (int slots = CPU_SETSIZE; slots <= (1 << 20); slots *= 2) {
        cpu_set_t* set = CPU_ALLOC(slots);
        if (set == nullptr) break;
        const size_t size = CPU_ALLOC_SIZE(slots);
        CPU_ZERO_S(size, set);
        if (sched_getaffinity(0, size, set) == 0) {
            const int count = CPU_COUNT_S(size, set);
            CPU_FREE(set);
            if (count > 0) return count;
            break;
        }
        const int err = errno;
        CPU_FREE(set);
        if (err != EINVAL) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

uint64_t armHwcap() {
    return getauxval(AT_HWCAP);
}

}  // namespace support
