// Instruction sets hidden from the kernels on request (VELK_CPU_MASK, or
// velk-bench --mask): the program then runs as on a CPU without them, from
// the support checks on (the self-test, the speed trial, VELK_KERNEL,
// velk-bench --list), so that the forms a desktop without AVX-512 or SHA
// extensions chooses from can be tested and measured on a machine that has
// them. Hiding only ever takes away: nothing hidden can appear that the CPU
// lacks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chain::sha256 {

// The instruction sets the kernels need, one bit each.
inline constexpr uint32_t kCapAvx2 = 1u << 0;
inline constexpr uint32_t kCapAvx512 = 1u << 1;   // AVX512F
inline constexpr uint32_t kCapShaExt = 1u << 2;   // x86's SHA extensions
inline constexpr uint32_t kCapNeon = 1u << 3;     // 64-bit ARM's Advanced SIMD
inline constexpr uint32_t kCapArmSha2 = 1u << 4;  // 64-bit ARM's SHA-2 instructions

// A comma-separated list of the names below, as VELK_CPU_MASK takes it:
// avx512; avx2 (AVX-512 with it); sha (the SHA extensions on x86-64, the
// SHA-2 instructions on 64-bit ARM); neon (the ARM SHA-2 instructions with
// it). Every name is valid on every processor: hiding a set the CPU lacks
// changes nothing. An empty list hides nothing.
struct CpuMask {
    uint32_t hidden = 0;
    std::string error;  // empty unless a name was not one of the above
};
CpuMask parseCpuMask(std::string_view names);

// The names of the hidden sets, comma-separated, for messages.
std::string cpuMaskNames(uint32_t hidden);

// What the kernels may use of the sets detected once the hidden ones are
// taken away, and with them every set that builds on one of them (AVX-512
// on AVX2's register state, ARM's SHA-2 kernels on Advanced SIMD).
uint32_t visibleCaps(uint32_t detected, uint32_t hidden);

// This process's hidden sets: hideCpuCaps's if it was called, else
// VELK_CPU_MASK's (a bad list ends the program with its message). Fixed by
// the first call, which the first support check of a kernel makes.
uint32_t hiddenCpuCaps();

// Hides these sets instead of VELK_CPU_MASK's. Only before any kernel's
// support is checked (velk-bench --mask, at start-up).
void hideCpuCaps(uint32_t hidden);

}  // namespace chain::sha256
