// velk-bench --list: every form built in, the family name it is known by,
// whether this CPU runs it (supported and self-tested) and what it is.
#include <cstdio>

#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/dispatch/self_test.h"
#include "tools/bench/modes.h"
#include "tools/bench/spread.h"

namespace velkbench {

using chain::sha256::Kernel;

std::string_view familyOf(const Kernel& k) {
    for (const chain::sha256::KernelAlias& a : chain::sha256::kernelAliases())
        if (a.form == k.name) return a.name;
    return {};
}

int listForms(const std::string& hidden) {
    if (!hidden.empty()) std::printf("hidden instruction sets: %s\n", hidden.c_str());
    std::printf("%-*s %-10s %-9s %s\n", kNameWidth, "name", "known as", "this CPU", "description");
    for (const Kernel& k : chain::sha256::allKernels()) {
        const char* usable = !k.supported() ? "no" : chain::sha256::selfTest(k) ? "yes" : "failed";
        const std::string_view family = familyOf(k);
        std::printf("%-*.*s %-10.*s %-9s %.*s\n", kNameWidth, static_cast<int>(k.name.size()),
                    k.name.data(), static_cast<int>(family.size()), family.data(), usable,
                    static_cast<int>(k.description.size()), k.description.data());
    }
    return 0;
}

}  // namespace velkbench
