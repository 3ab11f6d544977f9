// What x86 instruction sets this CPU has: CPUID for the instructions,
// XGETBV for the OS's saving of the registers they use. Built without
// instruction-set flags, so nothing here can use an instruction before it
// has been checked.
#include <cpuid.h>

#include <cstdint>

#include "chain/sha256/dispatch/caps.h"

namespace chain::sha256 {
namespace {

Caps detectCpu() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    uint64_t xcr0 = 0;
    if (osxsave) {
        uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = uint64_t{hi} << 32 | lo;
    }
    // The OS saves the YMM state (bits 1, 2) and, for AVX-512, the opmask
    // and upper ZMM state (bits 5, 6, 7).
    const bool osYmm = (xcr0 & 0x6) == 0x6;
    const bool osZmm = (xcr0 & 0xE6) == 0xE6;
    Caps caps = 0;
    if (ssse3 && sse41) caps |= kCapSse41;
    if (avx && osYmm) caps |= kCapAvx;
    if (__get_cpuid_max(0, nullptr) < 7) return caps;
    __cpuid_count(7, 0, a, b, c, d);
    // The SHA kernels load and shuffle their words with SSSE3 and SSE4.1.
    if ((b & (1u << 29)) != 0 && (caps & kCapSse41) != 0) caps |= kCapShaExt;
    if ((caps & kCapAvx) != 0 && (b & (1u << 5)) != 0) caps |= kCapAvx2;
    if ((caps & kCapAvx2) != 0 && osZmm && (b & (1u << 16)) != 0) caps |= kCapAvx512;  // AVX512F
    if ((b & (1u << 3)) != 0 && (b & (1u << 8)) != 0) caps |= kCapBmi2;                // with BMI1
    return caps;
}

}  // namespace

Caps detectedCaps() {
    static const Caps caps = detectCpu();
    return caps;
}

}  // namespace chain::sha256
