// The processors on a POSIX system that has no file of its own here: the
// processors online, whatever mask the process may run under, and no
// capability bits (only the portable kernels run). A port replaces this
// file with processors_<system>.cpp (docs/architecture.md).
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

}  // namespace support
