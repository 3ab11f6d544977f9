// The kernel table: the families of forms that kernels.cmake built for this
// processor, in rank order. Within each instruction set the families stand
// fastest first, by measurement with velk-bench (--variants; the figures
// are in the README), and each family lists first the form that ran
// fastest; generic closes the table as everyone's last resort.
//
// A family whose name is not one of its forms' names is a ranked kernel in
// its own right, an alias of its first form; the others are that form
// itself. Every form is also listed under its own name, as a variant that
// only velk-bench and the tests run.
#include "chain/sha256/registry.h"

#include <string>
#include <vector>

#include "chain/sha256/forms.h"

namespace chain::sha256 {
namespace {

using namespace detail;

// kernels.cmake defines VELK_KERNELS_<SET> for this file when it builds
// that instruction set's files.
const KernelFamily* const kFamilies[] = {
#ifdef VELK_KERNELS_X86
    &kAvx512ShaFamily, &kAvx512Family, &kShaniFamily, &kAvx2Family,
#endif
#ifdef VELK_KERNELS_AARCH64
    &kArmShaFamily,    &kNeonFamily,
#endif
    &kGenericFamily,
};

struct Table {
    std::vector<std::string> descriptions;  // of the ranked aliases
    std::vector<Kernel> kernels;
    size_t ranked = 0;
};

Table makeTable() {
    Table t;
    t.descriptions.reserve(std::size(kFamilies));
    for (const KernelFamily* f : kFamilies) {
        Kernel k = f->forms.front();
        if (f->name != k.name) {
            t.descriptions.push_back(std::string(k.description) + " (" + std::string(k.name) + ")");
            k.name = f->name;
            k.description = t.descriptions.back();
        }
        k.kind = KernelKind::ranked;
        t.kernels.push_back(k);
    }
    t.ranked = t.kernels.size();
    for (const KernelFamily* f : kFamilies)
        for (const Kernel& k : f->forms)
            if (k.name != f->name) t.kernels.push_back(k);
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

std::span<const Kernel> rankedKernels() {
    return std::span<const Kernel>(table().kernels).first(table().ranked);
}

}  // namespace chain::sha256
