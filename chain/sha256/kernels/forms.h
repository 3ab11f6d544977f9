// What each kernel file exports: its family of forms. A form is one way of
// running a kernel (a stream or lane-group count, or a mix of kinds); the
// kernel file lists its forms, each with its name, description, scan
// function, the instruction sets it needs (caps.h) and nonces per step, the last taken from the
// code that decides it. The family's name is an alias of its first form,
// the one the family is known for; kernels.cmake lists the kernel files in
// rank order, and the registry (registry.cpp) takes their families in that
// order.
//
// Adding a form: one entry in its kernel file's list. Adding a kernel: the
// file, with its flags, in kernels.cmake at its place in the rank order;
// the file exports its family with
//
//     VELK_EXPORT_FAMILY("shani", kForms);
//
// under the symbol kernels.cmake makes from the file's name (and gives the
// registry), so the symbol is written nowhere else.
//
// Only data crosses from a kernel file to the rest: a function built with
// one kernel's instruction-set flags must never run before its support
// check has said yes, and constinit makes sure no initialisation code is
// built with them either.
#pragma once

#include <string_view>

#include "chain/sha256/dispatch/kernel.h"
#include "chain/sha256/engine/scan_loop.h"

#if !defined(VELK_FAMILY_SYMBOL)
#error "kernel files are built by chain/sha256/kernels/kernels.cmake, which names their family"
#endif

// The family of the kernel file being built, with external linkage and
// constant initialisation, under the symbol its build gives it.
#define VELK_EXPORT_FAMILY(name, forms) \
    extern constinit const KernelFamily VELK_FAMILY_SYMBOL = {name, forms}

namespace chain::sha256::detail {

// A form as a kernel file lists it.
constexpr Kernel form(std::string_view name, std::string_view description, ScanFn scan, Caps needs,
                      uint32_t noncesPerStep) {
    return Kernel{name, description, scan, needs, noncesPerStep, nullptr};
}
constexpr Kernel form(std::string_view name, std::string_view description, FormScan scan,
                      Caps needs, uint32_t noncesPerStep) {
    return Kernel{name, description, scan.scan, needs, noncesPerStep, scan.loop};
}

}  // namespace chain::sha256::detail
