// What each kernel file exports: its family of forms. A form is one way of
// running a kernel (a stream or lane-group count); the kernel file lists
// its forms, each with its name, description, scan function, support check
// and nonces per step, the last taken from the code that decides it. The
// family's name is an alias of its first form, the one the family is
// known for; kernels.cmake lists the families in rank order, and the
// registry (registry.cpp) takes them in that order.
//
// Adding a form: one entry in its kernel file's list. Adding a kernel: the
// file, with the name of the family it exports and its flags, in
// kernels.cmake, at its place in the rank order. A kernel file defines its
// family with external linkage and constant initialisation:
//
//     extern constinit const KernelFamily kShaniFamily = {"shani", kForms};
//
// Only data crosses from a kernel file to the rest: a function built with
// one kernel's instruction-set flags must never run before its support
// check has said yes, and constinit makes sure no initialisation code is
// built with them either.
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
    return Kernel{name, description, scan, supported, noncesPerStep};
}

}  // namespace chain::sha256::detail
