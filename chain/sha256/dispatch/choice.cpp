// The kernel choice.
#include "chain/sha256/dispatch/choice.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "chain/sha256/dispatch/self_test.h"

namespace chain::sha256 {
namespace {

// Whether a speed trial picks among the usable forms. On x86 the ranking
// was measured on one vendor's cores and turns upside down on another's
// (the mixed AVX-512 and SHA-extension kernel, the stream counts); on ARM
// (64-bit and 32-bit) it follows the instruction sets alone, and a trial
// under an emulator would only time the emulator.
#if defined(__x86_64__) || defined(__i386__)
constexpr bool kTrialDecides = true;
#else
constexpr bool kTrialDecides = false;
#endif

}  // namespace

const Kernel& chooseKernel(std::span<const Kernel> ranked, std::string_view forced, Caps have) {
    size_t start = 0;
    for (size_t i = 0; i < ranked.size(); ++i)
        if (!forced.empty() && ranked[i].name == forced) start = i;
    for (size_t i = start; i < ranked.size(); ++i)
        if (ranked[i].runsOn(have) && selfTest(ranked[i])) return ranked[i];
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
    std::vector<double> rates = trialRates(scans, options);

    const double best = *std::max_element(rates.begin(), rates.end());
    std::vector<size_t> finalists;
    for (size_t i = 0; i < rates.size(); ++i)
        if (rates[i] >= best * (1.0 - options.shortlist)) finalists.push_back(i);
    if (finalists.size() > 1 && options.finalRounds > 0) {
        std::vector<ScanFn> finalScans;
        for (size_t i : finalists) finalScans.push_back(scans[i]);
        TrialOptions final = options;
        final.slice = options.finalSlice;
        final.rounds = options.finalRounds;
        const std::vector<double> more = trialRates(finalScans, final);
        for (size_t j = 0; j < finalists.size(); ++j)
            rates[finalists[j]] = std::max(rates[finalists[j]], more[j]);
    }
    std::vector<double> finalRates;
    for (size_t i : finalists) finalRates.push_back(rates[i]);
    return *usable[finalists[pickFastest(finalRates, options.margin)]];
}

const Kernel& activeKernel() {
    static const Kernel& k = []() -> const Kernel& {
        const char* env = std::getenv("VELK_KERNEL");
        if (env && *env) return chooseKernel(allKernels(), formName(env));
        if (kTrialDecides) return fastestUsable(allKernels());
        return chooseKernel(allKernels(), "");
    }();
    return k;
}

}  // namespace chain::sha256
