// The thread CPU clock on POSIX systems.
#include "support/cpu_clock.h"

#include <time.h>

namespace support {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace support
