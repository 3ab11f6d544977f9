// The kernel registry: every kernel form built for this processor, listed
// once with its name and description, each kernel file's forms (forms.h)
// in the rank order of their families.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "chain/sha256/scan.h"

namespace chain::sha256 {

// One entry of the kernel registry (registry.cpp): a kernel the miner can
// choose, or a tuning variant of one, a form with another stream or lane
// group count that only velk-bench and the tests run.
enum class KernelKind { ranked, variant };

struct Kernel {
    std::string_view name;         // as VELK_KERNEL and velk-bench --kernel take it
    std::string_view description;  // one line, for people
    ScanFn scan;
    bool (*supported)();  // the CPU and the OS can run its instructions
    KernelKind kind = KernelKind::ranked;
    // Nonces per step of its loop (lanes and streams together), for
    // velk-bench's reading of the code it runs; 0 where nobody said.
    uint32_t step = 0;
};

// Every kernel form built for this processor, whether this CPU can run it
// or not: the ranked kernels, fastest first and generic last of them, then
// the tuning variants. On x86-64 the ranked kernels are avx512sha, avx512,
// shani, avx2 and generic; on AArch64, armsha, neon and generic.
std::span<const Kernel> allKernels();

// The ranked kernels alone, the list the miner chooses from.
std::span<const Kernel> rankedKernels();

}  // namespace chain::sha256
