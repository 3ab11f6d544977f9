// The parts the kernel registry (registry.cpp) is assembled from: the scan
// function of every kernel form, each defined in its kernel's translation
// unit, and each instruction set's support check. Not part of the public
// interface: only the registry names these; everything else reaches a
// kernel through it. A kernel file includes this header too, so that its
// definitions are checked against these declarations.
//
// kernels.cmake decides by the target processor which files are built;
// the registry lists only their forms, behind one guard per instruction
// set. Every scan function has the ScanFn signature of scan.h. The
// templates are defined and explicitly instantiated in their kernel file
// only: a copy instantiated elsewhere, without that file's instruction-set
// flags or with another's, could be the one the linker keeps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chain/sha256/scan.h"

namespace chain::sha256::detail {

// Portable C++, built everywhere (kernel_generic.cpp).
size_t scanGeneric(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                   uint32_t* found);

// x86: kernel_<isa>.cpp, each built with its own instruction-set flags,
// and cpu_x86.cpp, built without any, for the CPUID checks.

// SHA extensions with Streams nonces interleaved, 1 to 6.
template <int Streams>
size_t scanShani(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found);

size_t scanAvx2(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                uint32_t* found);

// One 16-lane AVX-512 group, or two interleaved operation by operation.
size_t scanAvx512x1(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                    uint32_t* found);
size_t scanAvx512x2(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                    uint32_t* found);

// Groups (2 to 4) 16-lane AVX-512 groups interleaved, the rounds rolled in
// blocks of eight (kernel_avx512r.cpp).
template <int Groups>
size_t scanAvx512Rolled(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                        uint32_t* found);

// One 16-lane AVX-512 group with Streams SHA-extension streams beside it,
// 1 or 2.
template <int Streams>
size_t scanAvx512Sha(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                     uint32_t* found);

// Whether the CPU has the instructions and the OS saves their registers.
// CPUID is read once, on the first call of any of them.
bool supportsShani();
bool supportsAvx2();
bool supportsAvx512();
bool supportsAvx512Sha();

// 64-bit ARM: kernel_armsha.cpp and kernel_neon.cpp, and cpu_aarch64.cpp for
// Linux's hardware-capability bits.

// The SHA-2 instructions with Streams nonces interleaved, 1 to 4.
template <int Streams>
size_t scanArmSha(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                  uint32_t* found);

// One 4-lane Advanced SIMD group, or two interleaved.
size_t scanNeon1(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found);
size_t scanNeon2(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found);

// What the ARM kernels need from getauxval(AT_HWCAP): Advanced SIMD for
// neon, and the SHA-2 instructions as well for armsha. Apart from the
// reading of the bits, so that tests can give other ones.
struct ArmCaps {
    bool neon = false;
    bool sha2 = false;
};
ArmCaps armCapsFromHwcap(uint64_t hwcap);

bool supportsArmSha();
bool supportsNeon();

}  // namespace chain::sha256::detail
