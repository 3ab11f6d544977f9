// Which x86 kernels this CPU can run: CPUID for the instructions, XGETBV for
// the OS's saving of the registers they use. Built without instruction-set
// flags, so nothing here can use an instruction before it has been checked.
#include <cpuid.h>

#include <cstdint>

#include "chain/sha256/dispatch/cpu_mask.h"
#include "chain/sha256/dispatch/cpu_x86.h"

namespace chain::sha256::detail {
namespace {

CpuFeatures detectCpu() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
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
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.sha = (b & (1u << 29)) != 0 && sse41 && ssse3;
    f.avx = avx && osYmm;
    f.avx2 = f.avx && (b & (1u << 5)) != 0;
    f.avx512 = f.avx2 && osZmm && (b & (1u << 16)) != 0;  // AVX512F
    f.bmi2 = (b & (1u << 3)) != 0 && (b & (1u << 8)) != 0;
    return f;
}

// Less what the user hid (VELK_CPU_MASK), which no kernel may see.
CpuFeatures visible(CpuFeatures f) {
    const uint32_t v = visibleCaps(
        (f.sha ? kCapShaExt : 0) | (f.avx2 ? kCapAvx2 : 0) | (f.avx512 ? kCapAvx512 : 0),
        hiddenCpuCaps());
    f.sha = (v & kCapShaExt) != 0;
    f.avx2 = (v & kCapAvx2) != 0;
    f.avx512 = (v & kCapAvx512) != 0;
    // No mask names AVX alone: hiding AVX2 hides it too, so that the mask
    // of AVX2 runs as the cores with SHA extensions and neither (Goldmont,
    // Tremont).
    if ((hiddenCpuCaps() & kCapAvx2) != 0) f.avx = false;
    return f;
}

const CpuFeatures& detected() {
    static const CpuFeatures f = detectCpu();
    return f;
}

const CpuFeatures& cpu() {
    static const CpuFeatures f = visible(detected());
    return f;
}

}  // namespace

CpuFeatures detectedCpu() {
    return detected();
}

bool supportsShani() {
    return cpu().sha;
}
bool supportsShaniAvx() {
    return cpu().sha && cpu().avx;
}
bool supportsAvx2() {
    return cpu().avx2;
}
bool supportsAvx2Bmi2() {
    return cpu().avx2 && cpu().bmi2;
}
bool supportsShaniAvxBmi2() {
    return supportsShaniAvx() && cpu().bmi2;
}
bool supportsAvx512() {
    return cpu().avx512;
}
bool supportsAvx512Sha() {
    return cpu().avx512 && cpu().sha;
}

}  // namespace chain::sha256::detail
