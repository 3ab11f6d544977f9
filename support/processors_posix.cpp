// The processors on a POSIX system that has no file of its own here: the
// processors online, whatever mask the process may run under, and no
// capability bits (only the portable kernels run), and the calling thread's
// lowest priority within the ordinary policy. A port replaces this file with
// processors_<system>.cpp (docs/architecture.md).
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "support/platform.h"

namespace support {

int64_t availableCpus() {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

uint64_t armHwcap() {
    return 0;
}

uint64_t armHwcap2() {
    return 0;
}

void lowerThreadPriority() {
    // POSIX has no idle policy and no per-thread nice value; the lowest
    // priority of the thread's own policy is what every system allows.
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
    param.sched_priority = sched_get_priority_min(policy);
    (void)pthread_setschedparam(pthread_self(), policy, &param);
}

}  // namespace support
