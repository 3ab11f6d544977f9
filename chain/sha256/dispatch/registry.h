// The kernel registry: every kernel form built for this processor (each
// kernel file lists its own, see forms.h), in the rank order of their
// families, and the families' names.
#pragma once

#include <span>
#include <string_view>

#include "chain/sha256/dispatch/kernel.h"

namespace chain::sha256 {

// Every kernel form built for this processor, whether this CPU can run it
// or not, in rank order: the families in the order kernels.cmake lists
// them, each with the form it is known for first; generic last.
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
