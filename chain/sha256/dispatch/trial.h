// The start-up speed trial: which of several usable kernel forms is fastest
// on this processor. The ranking is only a guess: the best stream or
// lane-group count differs from core to core, and on some cores a kernel
// that mixes instruction sets runs far below either of its parts
// (legacy-encoded SHA instructions beside dirty 512-bit registers), so the
// miner times every candidate before it settles on one.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include "chain/sha256/scan.h"

namespace chain::sha256 {

struct TrialOptions {
    // Thread CPU time each candidate gets per round; rounds alternate the
    // candidates so that a burst of load elsewhere hits them all alike.
    std::chrono::nanoseconds slice = std::chrono::microseconds(2500);
    int rounds = 2;
    // An earlier candidate (better ranked) keeps its place unless a later
    // one is faster by more than this fraction, so that trial noise never
    // overturns the ranking between near-equals.
    double margin = 0.02;
    // The final: the candidates within this fraction of the fastest after
    // the rounds above run finalRounds more rounds of finalSlice each, so
    // that the close ones are told apart on more samples than the whole
    // field could be given in the time.
    double shortlist = 0.08;
    std::chrono::nanoseconds finalSlice = std::chrono::milliseconds(5);
    int finalRounds = 3;
};

// Nonces per CPU-second of each candidate (the best of its rounds), in the
// order given.
std::vector<double> trialRates(std::span<const ScanFn> candidates,
                               const TrialOptions& options = {});

// The index of the candidate to use, from rates in ranking order: the first
// one unless a later one beats the best so far by more than the margin.
size_t pickFastest(std::span<const double> rates, double margin);

}  // namespace chain::sha256
