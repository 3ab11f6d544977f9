// The start-up speed trial of the usable kernels.
#include "chain/sha256/dispatch/trial.h"

#include <cstdint>

#include "chain/sha256/reference.h"
#include "support/cpu_clock.h"

namespace chain::sha256 {
namespace {

// Nonces per call: the workers' own batch, so that what a call costs
// beyond its nonces (the clock read after it, a system call of about a
// microsecond in some virtual machines, and, for the forms whose step does
// not divide the batch and that have no smaller form for the rest, the
// nonces of the last step past the end of the call) weighs no more than in
// mining. In calls of 256 nonces that took 6 to 20% of the time, more for
// faster forms and for those whose step does not divide 256: enough to
// time a form of four streams above one of five that mines 1.3% faster.
// A form that crawls, a hundred times slower than it should be, overruns
// its slice by one call: some 30 ms.
constexpr uint32_t kTrialChunk = kScanBatch;

// One timed slice of fn: nonces per CPU-second.
double timeSlice(ScanFn fn, const ScanWork& work, double seconds, uint32_t* found) {
    uint64_t nonces = 0;
    uint32_t first = 0;
    const double start = support::threadCpuSeconds();
    double elapsed = 0;
    do {
        // A limit of 0 almost never passes: the trial times the search, not
        // the hand-over of candidates.
        (void)fn(work, first, kTrialChunk, 0, found);
        first += kTrialChunk;
        nonces += kTrialChunk;
        elapsed = support::threadCpuSeconds() - start;
    } while (elapsed < seconds);
    return elapsed > 0 ? static_cast<double>(nonces) / elapsed : 0.0;
}

}  // namespace

std::vector<double> trialRates(std::span<const ScanFn> candidates, const TrialOptions& options) {
    const ScanWork work = prepareScan(sampleHeader(11));
    const double seconds = std::chrono::duration<double>(options.slice).count();

    std::vector<uint32_t> found(kTrialChunk);
    std::vector<double> best(candidates.size(), 0.0);
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            const double rate = timeSlice(candidates[i], work, seconds, found.data());
            if (rate > best[i]) best[i] = rate;
        }
    }
    return best;
}

size_t pickFastest(std::span<const double> rates, double margin) {
    size_t pick = 0;
    for (size_t i = 1; i < rates.size(); ++i)
        if (rates[i] > rates[pick] * (1.0 + margin)) pick = i;
    return pick;
}

}  // namespace chain::sha256
