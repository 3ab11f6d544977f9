// The choice of the kernel the miner runs, made once at start-up: by name
// when VELK_KERNEL forces one, else by the speed trial (trial.h) among the
// usable ones, else by rank.
#pragma once

#include <span>
#include <string_view>

#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/dispatch/trial.h"

namespace chain::sha256 {

// The kernel the miner uses: VELK_KERNEL's choice by chooseKernel over all
// forms when it is set (a family's name stands for its form, see
// formName), else fastestUsable's over all forms. The first call detects
// the CPU's instruction sets, self-tests the candidates and, unless one is
// forced, times them; the program makes it at start-up, before any worker
// runs. Later calls return the same entry (thread-safe).
const Kernel& activeKernel();

// The choice rule, from a list ranked fastest first: the kernel named
// forced if it is supported and passes the self-test, else the next one in
// the list after it that does; with no such name (or an empty one), the
// first usable kernel of the list. The last entry is the last resort.
// Supported means runnable on the sets have, this CPU's unless given.
const Kernel& chooseKernel(std::span<const Kernel> ranked, std::string_view forced,
                           Caps have = cpuCaps());

// The kernel the miner runs when none is forced: of the kernels that this
// CPU supports and that pass the self-test, the one pickFastest takes after
// a speed trial (rounds over all of them, then a final among the close
// ones; without a trial when only one is usable); the last entry when none
// is.
const Kernel& fastestUsable(std::span<const Kernel> ranked, const TrialOptions& options = {});

}  // namespace chain::sha256
