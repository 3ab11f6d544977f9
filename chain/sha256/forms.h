// What each kernel file exports: its family of forms. A form is one way of
// running a kernel (a stream or lane-group count); the kernel file lists
// its forms, each with its name, description, scan function, support check
// and nonces per step, the last taken from the code that decides it. The
// family's name is an alias of its first form, the one the family is
// known for; the registry (registry.cpp) puts the families in rank order.
//
// Adding a form: one entry in its kernel file's list. Adding a kernel: the
// file and its flags in kernels.cmake, its family below and in the
// registry's list. Only data crosses from a kernel file to the rest: a
// function built with one kernel's instruction-set flags must never run
// before its support check has said yes.
#pragma once

#include <span>
#include <string_view>

#include "chain/sha256/registry.h"

namespace chain::sha256::detail {

struct KernelFamily {
    // What VELK_KERNEL and velk-bench also take for forms.front(); when it
    // is that form's own name, the family has one name only.
    std::string_view name;
    std::span<const Kernel> forms;  // the one the family is known for first
};

// A form as a kernel file lists it.
constexpr Kernel form(std::string_view name, std::string_view description, ScanFn scan,
                      bool (*supported)(), uint32_t noncesPerStep) {
    return Kernel{name, description, scan, supported, KernelKind::variant, noncesPerStep};
}

// Portable C++, built everywhere (kernel_generic.cpp).
extern const KernelFamily kGenericFamily;

// x86: kernel_<isa>.cpp, each built with its own instruction-set flags.
extern const KernelFamily kShaniFamily;
extern const KernelFamily kAvx2Family;
extern const KernelFamily kAvx512Family;
extern const KernelFamily kAvx512ShaFamily;

// 64-bit ARM: kernel_armsha.cpp and kernel_neon.cpp.
extern const KernelFamily kArmShaFamily;
extern const KernelFamily kNeonFamily;

}  // namespace chain::sha256::detail
