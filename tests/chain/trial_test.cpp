// The start-up speed trial: the pick from measured rates, and the choice
// among usable kernels when one of them is grossly slow.
#include "chain/sha256/dispatch/trial.h"
#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/dispatch/registry.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace chain::sha256;

TEST(Trial, PickKeepsTheRankingUnlessClearlyBeaten) {
    const struct {
        std::vector<double> rates;  // in ranking order
        size_t pick;
    } cases[] = {
        {{10.0}, 0},
        {{10.0, 9.0, 8.0}, 0},
        // Within the 5% margin the better-ranked kernel stays.
        {{10.0, 10.4}, 0},
        {{10.0, 10.6}, 1},
        // A kernel far below its rank (the mixed-instruction-set case).
        {{0.3, 19.0, 16.0, 13.0}, 1},
        {{0.3, 12.0, 16.0, 13.0}, 2},
        // Each later candidate is compared with the best so far.
        {{10.0, 11.0, 11.4, 12.0}, 3},
        {{10.0, 11.0, 11.4}, 1},
        // A kernel that could not be timed (rate 0) is never picked over
        // one that could.
        {{0.0, 5.0}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pickFastest(c.rates, 0.05), c.pick)
            << "case with " << c.rates.size() << " rates, first " << c.rates[0];
    }
}

size_t viaGeneric(const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit,
                  uint32_t* found) {
    return allKernels().back().scan(w, first, count, limit, found);
}

// Exact, but does the work forty times over: what the mixed AVX-512 and
// SHA-extension kernel does on some Intel cores.
size_t crawling(const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit,
                uint32_t* found) {
    size_t n = 0;
    for (int i = 0; i < 40; ++i) n = viaGeneric(w, first, count, limit, found);
    return n;
}

// What a fake form needs: nothing, or a set no processor reports.
constexpr Caps yes = 0;
constexpr Caps no = Caps{1} << 31;

TEST(Trial, FastestUsableSkipsAKernelThatCrawls) {
    const std::vector<Kernel> ranked = {
        {"crawling", "exact but slow", crawling, yes},
        {"unsupported", "never runs", viaGeneric, no},
        {"portable", "exact", viaGeneric, yes},
    };
    EXPECT_EQ(fastestUsable(ranked).name, "portable");
}

// The same exact work done two or three times over: clearly slower forms.
size_t twice(const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit, uint32_t* found) {
    viaGeneric(w, first, count, limit, found);
    return viaGeneric(w, first, count, limit, found);
}
size_t thrice(const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit, uint32_t* found) {
    viaGeneric(w, first, count, limit, found);
    return twice(w, first, count, limit, found);
}

// Every usable form takes part, wherever it stands in the ranking: the
// fastest wins from the last place, and only the close ones reach the final.
TEST(Trial, FastestUsableFindsTheFastestAnywhereInTheRanking) {
    const std::vector<Kernel> ranked = {
        {"thrice", "a third of the speed", thrice, yes},
        {"unsupported", "never runs", viaGeneric, no},
        {"twice", "half the speed", twice, yes},
        {"crawling", "exact but slow", crawling, yes},
        {"portable", "exact", viaGeneric, yes},
    };
    EXPECT_EQ(fastestUsable(ranked).name, "portable");
}

// A form's cost per call (its constants, the nonces of its last step
// past the end) weighs in the trial as it does in mining, where every call
// is a batch of kScanBatch nonces: one with a fixed cost of 512 nonces a
// call runs at 94% there (a third in calls of 256), one that does half
// again the work per nonce at 67% in calls of any size.
size_t fixedCostPerCall(const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit,
                        uint32_t* found) {
    std::array<uint32_t, 512> spare;
    viaGeneric(w, first, 512, limit, spare.data());
    return viaGeneric(w, first, count, limit, found);
}
size_t halfMorePerNonce(const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit,
                        uint32_t* found) {
    viaGeneric(w, first, count / 2, limit, found);
    return viaGeneric(w, first, count, limit, found);
}

TEST(Trial, TimesCallsOfTheWorkersBatch) {
    const std::vector<Kernel> ranked = {
        {"per-nonce", "half again the work a nonce", halfMorePerNonce, yes},
        {"per-call", "512 nonces more a call", fixedCostPerCall, yes},
    };
    EXPECT_EQ(fastestUsable(ranked).name, "per-call");
}

TEST(Trial, OneUsableKernelNeedsNoTrial) {
    const std::vector<Kernel> ranked = {
        {"unsupported", "never runs", viaGeneric, no},
        {"portable", "exact", viaGeneric, yes},
    };
    EXPECT_EQ(fastestUsable(ranked).name, "portable");
    const std::vector<Kernel> none = {
        {"unsupported", "never runs", viaGeneric, no},
        {"last", "last resort", viaGeneric, no},
    };
    EXPECT_EQ(fastestUsable(none).name, "last");
}

TEST(Trial, RatesComeInTheOrderGiven) {
    const std::vector<ScanFn> fns = {crawling, viaGeneric};
    const std::vector<double> rates = trialRates(fns, {std::chrono::milliseconds(2), 1, 0.05});
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_GT(rates[0], 0.0);
    EXPECT_GT(rates[1], rates[0]);
}

}  // namespace
