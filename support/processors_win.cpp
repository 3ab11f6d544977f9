// The processors on Windows: the affinity mask within one processor group,
// every active processor over several.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#include <windows.h>

#include <bit>

#include "support/platform.h"

namespace support {

int64_t availableCpus() {
    // A process runs in one processor group until it, or Windows 11's
    // default for big machines, spreads it over several. Within one group
    // its affinity mask says where it may run; over several, every active
    // processor of the machine counts.
    const HANDLE self = ::GetCurrentProcess();
    USHORT groups = 0;
    if (!::GetProcessGroupAffinity(self, &groups, nullptr) &&
        ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && groups > 1) {
        const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
        return all > 0 ? all : 1;
    }
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (::GetProcessAffinityMask(self, &processMask, &systemMask) && processMask != 0) {
        return std::popcount(static_cast<uint64_t>(processMask));
    }
    const DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return all > 0 ? all : 1;
}

uint64_t armHwcap() {
    // No Windows build for ARM processors yet, so nothing reads this; one
    // would answer from IsProcessorFeaturePresent.
    return 0;
}

uint64_t armHwcap2() {
    return 0;
}

}  // namespace support
