// What a kernel form needs from the processor and its OS, as data: one bit
// per instruction set, a form's needs a set of them. Detection
// (cpu_<processor>.cpp) gives the processor's set once, VELK_CPU_MASK
// takes bits away (cpu_mask.h), and a form runs where its needs are a
// subset of what is left (Kernel::supported).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chain::sha256 {

using Caps = uint32_t;

// x86-64. Detection reports each set only with the sets it builds on and
// the OS support its registers need (AVX2 only with AVX and the OS saving
// YMM state; AVX-512 only with AVX2 and the OS saving the opmask and ZMM
// state), so a form names just what its code uses.
inline constexpr Caps kCapAvx2 = 1u << 0;
inline constexpr Caps kCapAvx512 = 1u << 1;  // AVX512F, the only AVX-512 subset the kernels use
inline constexpr Caps kCapShaExt = 1u << 2;  // the SHA extensions (sha256rnds2, sha256msg1/2)
inline constexpr Caps kCapSse41 = 1u << 5;   // SSSE3 and SSE4.1 (pshufb, pblendw)
inline constexpr Caps kCapAvx = 1u << 6;     // VEX encoding, with the OS saving YMM state
inline constexpr Caps kCapBmi2 = 1u << 7;    // BMI1 and BMI2 (andn, rorx)
// ARM.
inline constexpr Caps kCapNeon = 1u << 3;     // Advanced SIMD
inline constexpr Caps kCapArmSha2 = 1u << 4;  // the SHA-2 instructions (sha256h, sha256su0, ...)

// Each bit's name, as velk-bench --list shows it (VELK_CPU_MASK's names
// are cpu_mask.h's).
struct CapName {
    Caps cap;
    std::string_view name;
};
inline constexpr CapName kCapNames[] = {
    {kCapSse41, "sse4.1"},  {kCapAvx, "avx"},    {kCapAvx2, "avx2"}, {kCapBmi2, "bmi2"},
    {kCapAvx512, "avx512"}, {kCapShaExt, "sha"}, {kCapNeon, "neon"}, {kCapArmSha2, "sha2"},
};

// Every bit above.
inline constexpr Caps kKnownCaps = [] {
    Caps all = 0;
    for (const CapName& n : kCapNames) all |= n.cap;
    return all;
}();

// The names of a set's bits, comma-separated, in kCapNames' order.
std::string capNames(Caps caps);

// What CPUID (on ARM, the hardware-capability words) and the OS say this
// processor runs, before VELK_CPU_MASK takes anything away; read once.
// Empty on a processor without kernels of its own.
Caps detectedCaps();

// What the kernels may use: detectedCaps() less the hidden sets and what
// builds on them (cpu_mask.h); fixed by the first call.
Caps cpuCaps();

}  // namespace chain::sha256
