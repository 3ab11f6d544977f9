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

#include "chain/sha256/dispatch/caps.h"

namespace chain::sha256 {

// A comma-separated list of the names below, as VELK_CPU_MASK takes it:
// avx512; avx2 (AVX-512 with it); avx (AVX2 and AVX-512 with it: a core
// with SHA extensions and no AVX, Goldmont or Tremont); bmi2; sha (the SHA
// extensions on x86-64, the SHA-2 instructions on ARM); neon (the
// ARM SHA-2 instructions with it). Every name is valid on every processor: hiding a set the CPU
// lacks changes nothing. An empty list hides nothing.
struct CpuMask {
    uint32_t hidden = 0;
    std::string error;  // empty unless a name was not one of the above
};
CpuMask parseCpuMask(std::string_view names);

// The names of the hidden sets, comma-separated, for messages.
std::string cpuMaskNames(uint32_t hidden);

// What the kernels may use of the sets detected once the hidden ones are
// taken away, and with them every set that builds on one of them (AVX-512
// on AVX2, AVX2 on AVX's register state, ARM's SHA-2 kernels on Advanced
// SIMD).
uint32_t visibleCaps(uint32_t detected, uint32_t hidden);

// This process's hidden sets: hideCpuCaps's if it was called, else
// VELK_CPU_MASK's (a bad list ends the program with its message). Fixed by
// the first call, which cpuCaps makes.
uint32_t hiddenCpuCaps();

// Hides these sets instead of VELK_CPU_MASK's. Only before any kernel's
// support is checked (velk-bench --mask, at start-up).
void hideCpuCaps(uint32_t hidden);

}  // namespace chain::sha256
