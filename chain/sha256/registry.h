// The kernel registry: every kernel form built for this processor, listed
// once with its name and description, each kernel file's forms (forms.h)
// in the rank order of their families, and the families' names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "chain/sha256/scan.h"

namespace chain::sha256 {

// One form of a kernel (registry.cpp lists them): a stream or lane-group
// count of one instruction set's code.
struct Kernel {
    std::string_view name;         // as VELK_KERNEL and velk-bench --kernel take it
    std::string_view description;  // one line, for people
    ScanFn scan;
    bool (*supported)();  // the CPU and the OS can run its instructions
    // Nonces per step of its loop (lanes and streams together), for
    // velk-bench's reading of the code it runs; 0 where nobody said.
    uint32_t step = 0;
};

// Every kernel form built for this processor, whether this CPU can run it
// or not, in rank order: the families by instruction set, fastest first,
// each with the form it is known for first; generic last. On x86-64 the
// families are avx512sha, avx512, shani, avx2 and generic; on AArch64,
// armsha, neon and generic.
std::span<const Kernel> allKernels();

// Each family's name and the form it stands for, the one the family is
// known for (shani for shani5; generic for generic itself), in rank order.
struct KernelAlias {
    std::string_view name;
    std::string_view form;
};
std::span<const KernelAlias> kernelAliases();

// The form a name given by a user stands for: itself unless it is an
// alias.
std::string_view formName(std::string_view name);

}  // namespace chain::sha256
