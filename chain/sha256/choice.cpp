// The kernel choice.
#include "chain/sha256/choice.h"

#include <cstdlib>
#include <vector>

#include "chain/sha256/self_test.h"

namespace chain::sha256 {
namespace {

// Whether a speed trial picks among the usable kernels. On x86 the ranking
// was measured on one vendor's cores and turns upside down on another's
// (the mixed AVX-512 and SHA-extension kernel); on AArch64 it follows the
// instruction sets alone, and a trial under an emulator would only time
// the emulator.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kTrialDecides = true;
#else
constexpr bool kTrialDecides = false;
#endif

}  // namespace

const Kernel& chooseKernel(std::span<const Kernel> ranked, std::string_view forced) {
    size_t start = 0;
    for (size_t i = 0; i < ranked.size(); ++i)
        if (!forced.empty() && ranked[i].name == forced) start = i;
    for (size_t i = start; i < ranked.size(); ++i)
        if (ranked[i].supported() && selfTest(ranked[i])) return ranked[i];
    return ranked.back();
}

const Kernel& fastestUsable(std::span<const Kernel> ranked, const TrialOptions& options) {
    std::vector<const Kernel*> usable;
    std::vector<ScanFn> scans;
    for (const Kernel& k : ranked) {
        if (k.supported() && selfTest(k)) {
            usable.push_back(&k);
            scans.push_back(k.scan);
        }
    }
    if (usable.empty()) return ranked.back();
    if (usable.size() == 1) return *usable.front();
    const std::vector<double> rates = trialRates(scans, options);
    return *usable[pickFastest(rates, options.margin)];
}

const Kernel& activeKernel() {
    static const Kernel& k = []() -> const Kernel& {
        const char* env = std::getenv("VELK_KERNEL");
        if (env && *env) return chooseKernel(rankedKernels(), env);
        if (kTrialDecides) return fastestUsable(rankedKernels());
        return chooseKernel(rankedKernels(), "");
    }();
    return k;
}

}  // namespace chain::sha256
