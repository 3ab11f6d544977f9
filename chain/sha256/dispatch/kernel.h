// What a kernel form is, and the family of forms a kernel file exports:
// the types the kernel files (through forms.h) and the registry share,
// below both.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "chain/sha256/dispatch/caps.h"
#include "chain/sha256/scan.h"

namespace chain::sha256 {

// One form of a kernel (its kernel file lists it): a stream or lane-group
// count of one instruction set's code, or a mix of several.
struct Kernel {
    std::string_view name;         // as VELK_KERNEL and velk-bench --kernel take it
    std::string_view description;  // one line, for people
    ScanFn scan;
    // The instruction sets its code uses (caps.h): it runs where all of
    // them are left after detection and VELK_CPU_MASK.
    Caps needs = 0;
    // Nonces per step of its loop (lanes and streams together), for
    // velk-bench's reading of the code it runs; 0 where nobody said.
    uint32_t step = 0;
    // The function that runs those steps, for the same reading: where scan
    // leaves the last nonces of a run to a form with a smaller step
    // (engine/scan_loop.h), the one it runs the whole steps with; null or scan
    // itself where scan runs them all.
    ScanFn loop = nullptr;
    // The family it belongs to (its kernel file's), as the registry lists
    // it; empty in a form made elsewhere.
    std::string_view family = {};

    // A CPU with these sets can run it.
    bool runsOn(Caps have) const { return (needs & ~have) == 0; }
    // This CPU and its OS can run its instructions, and the user hid none.
    bool supported() const { return runsOn(cpuCaps()); }
};

namespace detail {

struct KernelFamily {
    // What VELK_KERNEL and velk-bench also take for forms.front(); when it
    // is that form's own name, the family has one name only.
    std::string_view name;
    std::span<const Kernel> forms;  // the one the family is known for first
};

}  // namespace detail
}  // namespace chain::sha256
