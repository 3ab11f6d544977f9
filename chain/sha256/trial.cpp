// The start-up speed trial of the usable kernels.
#include "chain/sha256/trial.h"

#include <time.h>

#include <array>
#include <cstdint>

namespace chain::sha256 {
namespace {

// Nonces per call: small enough that even a kernel a hundred times slower
// than it should be overruns its slice by only a few milliseconds.
constexpr uint32_t kTrialChunk = 256;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One timed slice of fn: nonces per CPU-second.
double timeSlice(ScanFn fn, const ScanWork& work, double seconds) {
    std::array<uint32_t, kTrialChunk> found{};
    uint64_t nonces = 0;
    uint32_t first = 0;
    const double start = threadCpuSeconds();
    double elapsed = 0;
    do {
        // A limit of 0 almost never passes: the trial times the search, not
        // the hand-over of candidates.
        (void)fn(work, first, kTrialChunk, 0, found.data());
        first += kTrialChunk;
        nonces += kTrialChunk;
        elapsed = threadCpuSeconds() - start;
    } while (elapsed < seconds);
    return elapsed > 0 ? static_cast<double>(nonces) / elapsed : 0.0;
}

}  // namespace

std::vector<double> trialRates(std::span<const ScanFn> candidates, const TrialOptions& options) {
    std::array<uint8_t, 80> header{};
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 37 + 11);
    const ScanWork work = prepareScan(header);
    const double seconds = std::chrono::duration<double>(options.slice).count();

    std::vector<double> best(candidates.size(), 0.0);
    for (int round = 0; round < options.rounds; ++round) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            const double rate = timeSlice(candidates[i], work, seconds);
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
