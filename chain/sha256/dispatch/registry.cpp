// The kernel table: the families of forms that kernels.cmake built for this
// processor, in its rank order. Within each instruction set the families stand
// fastest first, by measurement with velk-bench (--variants; the figures
// are in docs/performance.md), and each family lists first the form that ran
// fastest; generic closes the table as everyone's last resort.
//
// Every form takes part in the start-up trial; the rank order breaks
// near-ties. A family's name stands for its first form (and is that
// form's own name when the family has one form only).
#include "chain/sha256/dispatch/registry.h"

#include <string>
#include <vector>

#include "chain/sha256/dispatch/kernel.h"

namespace chain::sha256 {
namespace detail {
// kFamilies, the families kernels.cmake built for this processor.
#include "kernel_families.inc"
}  // namespace detail

namespace {

using namespace detail;

struct Table {
    std::vector<Kernel> kernels;
    std::vector<KernelAlias> aliases;
};

Table makeTable() {
    Table t;
    for (const KernelFamily* f : kFamilies) {
        for (Kernel k : f->forms) {
            k.family = f->name;
            t.kernels.push_back(k);
        }
        t.aliases.push_back({f->name, f->forms.front().name});
    }
    return t;
}

const Table& table() {
    static const Table t = makeTable();
    return t;
}

}  // namespace

std::span<const Kernel> allKernels() {
    return table().kernels;
}

std::span<const KernelAlias> kernelAliases() {
    return table().aliases;
}

std::string_view formName(std::string_view name) {
    for (const KernelAlias& a : kernelAliases())
        if (a.name == name) return a.form;
    return name;
}

}  // namespace chain::sha256
