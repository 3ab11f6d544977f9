// The processors on Linux: the affinity mask, the capability bits the
// kernel hands every process, and the hashing threads' claim on them.
#include <pthread.h>
#include <sched.h>
#include <sys/auxv.h>
#include <sys/resource.h>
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

uint64_t armHwcap2() {
    // A kernel older than the second word (Linux 3.15 on 32-bit ARM) leaves
    // it out of the auxiliary vector, and getauxval answers 0: no bits.
    return getauxval(AT_HWCAP2);
}

void lowerThreadPriority() {
    const sched_param param{};  // these policies take priority 0 only
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0) return;
    // Refused, by a sandbox's system-call filter say: the next best thing an
    // unprivileged thread may take. Under Linux a nice value belongs to one
    // thread, named by its thread id.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

}  // namespace support
