// The rolled step of the lane kernels: the message schedule of each hash
// is one pass of a two-word loop into a per-call W array on the stack, the
// rounds are one loop of eight rounds that reads K and W from memory, and
// both hashes go through the same copy of those two loops. Outside the
// loops are only the ends of each hash: the first starts at round 4 from
// the prepared state, the second at round 1 with round 0 folded into its
// start, and its last four rounds advance only the e chain that the final
// word 7 needs. A step of a few kilobytes, for cores whose first-level
// instruction cache or op cache would not hold the unrolled one, or that
// of several kinds of lanes side by side.
//
// Each kernel translation unit is compiled with its own instruction-set
// flags, so everything defined here has internal linkage: an inline function
// shared across those units could be merged by the linker into a copy built
// for an instruction set the CPU lacks.
#pragma once

#include <utility>

#include "chain/sha256/engine/lanes.h"

namespace chain::sha256::detail {
namespace {

// The state names of the round loop are those of round 4 (and of every
// round 8k + 4): register a in s[4], b in s[5], ..., h in s[3].
constexpr int kLoopNames = 4;

// One round, as round() of rounds.h, with its additions ordered for
// latency rather than for the fewest live values: h + K + W and Ch are
// ready before Sigma1(e), so the new e and a each hang off the previous
// ones by a rotate, a ternary-logic step and two additions. Ops that carry
// b ^ c (rounds.h) keep it in s[8] across the loop's turns too.
template <class Ops, int R, bool kFull = true, class V>
VELK_SCAN_INLINE void rolledRound(V* s, V hk) {
    V& a = s[(0 - R) & 7];
    V& b = s[(1 - R) & 7];
    V& c = s[(2 - R) & 7];
    V& d = s[(3 - R) & 7];
    V& e = s[(4 - R) & 7];
    V& f = s[(5 - R) & 7];
    V& g = s[(6 - R) & 7];
    V& h = s[(7 - R) & 7];
    const V t1 = (hk + Ops::choose(e, f, g)) + Ops::bigSigma1(e);
    d = d + t1;
    if constexpr (kFull) {
        if constexpr (kCarriesMajority<Ops>) {
            const V ab = a ^ b;
            h = t1 + (Ops::bigSigma0(a) + (b ^ (ab & s[8])));
            s[8] = ab;
        } else {
            h = t1 + (Ops::bigSigma0(a) + Ops::majority(a, b, c));
        }
    }
}

// The round's h + K + W, W from memory.
template <int R, class V>
VELK_SCAN_INLINE V hPlusKw(const V* s, const V& w, uint32_t k) {
    return (s[(7 - R) & 7] + w) + k;
}

// Eight rounds from the loop's names back to them; w and k point at the
// message and round-constant words of the first.
template <class Ops, class V>
VELK_SCAN_INLINE void roundBlock(V* s, const V* w, const uint32_t* k) {
    [&]<int... J>(std::integer_sequence<int, J...>) VELK_SCAN_INLINE_LAMBDA {
        (rolledRound<Ops, kLoopNames + J>(s, hPlusKw<kLoopNames + J>(s, w[J], k[J])), ...);
    }
    (std::make_integer_sequence<int, 8>{});
}

// Rounds r .. r + 8 * blocks - 1 of a hash whose state stands in s under
// the loop's names and whose message words are w[0..63].
template <class Ops, class V>
VELK_SCAN_INLINE void roundLoop(V* s, const V* w, int r, int blocks) {
#pragma GCC unroll 1
    for (int b = 0; b < blocks; ++b, r += 8) roundBlock<Ops>(s, w + r, kK + r);
}

// Message words r .. 63 from the sixteen before each, two a step: W[r]
// and W[r + 1] do not depend on each other.
template <class Ops, class V>
VELK_SCAN_INLINE void scheduleLoop(V* w, int r) {
#pragma GCC unroll 1
    for (; r < 64; r += 2) {
        w[r] = schedule<Ops>(w[r - 2], w[r - 7], w[r - 15], w[r - 16]);
        w[r + 1] = schedule<Ops>(w[r - 1], w[r - 6], w[r - 14], w[r - 15]);
    }
}

// One step: the top state word of the final hash for the Ops::kLanes
// nonce words w3 (byte-swapped), and the per-call message arrays it works
// in.
template <class Ops>
struct RolledStep {
    using V = typename Ops::V;

    // Message words of the header's second block and of the second hash.
    // The words that are the same for every nonce are written once.
    alignas(64) V w1[64];
    alignas(64) V w2[64];
    const ScanPrep& p;

    explicit RolledStep(const ScanPrep& prep) : p(prep) {
        for (int i = 0; i < 3; ++i) w1[i] = Ops::set1(p.tail[i]);
        for (int i = 4; i < 16; ++i) w1[i] = Ops::set1(kPad1[i]);
        w1[16] = Ops::set1(p.w16);
        w1[17] = Ops::set1(p.w17);
        for (int i = 8; i < 16; ++i) w2[i] = Ops::set1(kPad2[i]);
    }

    VELK_SCAN_INLINE V word7(V w3) {
        V s[9];
        w1[3] = w3;
        // Rounds 0..3 are prepared; round 4 has the loop's names.
        startFirstHash<Ops>(s, p, w3);
        // Both hashes run through one copy of the schedule and round
        // loops: a loop of two passes.
        V* w = w1;
        int from = 18, r = 4;
#pragma GCC unroll 1
        for (int pass = 0; pass < 2; ++pass) {
            // The compiler would otherwise make a copy of the loops for
            // each pass, each with its own constants.
            __asm__("" : "+r"(pass), "+r"(w), "+r"(from), "+r"(r));
            scheduleLoop<Ops>(w, from);
            roundLoop<Ops>(s, w, r, 7);
            if (pass == 1) break;
            [&]<int... J>(std::integer_sequence<int, J...>) VELK_SCAN_INLINE_LAMBDA {
                (rolledRound<Ops, 60 + J>(s, hPlusKw<60 + J>(s, w1[60 + J], kK[60 + J])), ...);
            }
            (std::make_integer_sequence<int, 4>{});
            // After 64 rounds s[i] is register i. The first digest is the
            // message of the second hash, whose round 0 is folded into its
            // start state under the names of round 1 (a in u[7]); renamed
            // to the loop's names, its round R is the loop's R + 3.
            for (int i = 0; i < 8; ++i) w2[i] = s[i] + p.mid[i];
            V u[9];
            startSecondHash<Ops>(u, w2[0]);
            for (int i = 0; i < 8; ++i) s[i] = u[(i + 3) & 7];
            if constexpr (kCarriesMajority<Ops>) s[8] = u[8];
            w = w2;
            from = 16;
            r = 1;
        }
        // Rounds 57..60 only advance the e chain.
        [&]<int... J>(std::integer_sequence<int, J...>) VELK_SCAN_INLINE_LAMBDA {
            (rolledRound<Ops, 60 + J, false>(s, hPlusKw<60 + J>(s, w2[57 + J], kK[57 + J])), ...);
        }
        (std::make_integer_sequence<int, 4>{});
        // Round 60, as the loop's 63, wrote its new e into s[(3 - 63) & 7].
        return s[4] + kInitialState[7];
    }
};

template <class Ops>
VELK_SCAN_INLINE size_t scanRolled(const ScanWork& work, uint32_t first, uint32_t count,
                                   uint32_t hiLimit, uint32_t* found) {
    using V = typename Ops::V;
    constexpr uint32_t kLanes = Ops::kLanes;
    const ScanPrep p = makePrep(work);
    RolledStep<Ops> step(p);
    const V laneOffsets = Ops::laneIndex();
    return scanSteps<kLanes>(first, count, found, [&](uint32_t b) VELK_SCAN_INLINE_LAMBDA {
        const V word7 = step.word7(Ops::bswap(laneOffsets + b));
        Candidates<kLanes> c;
        addHits<Ops>(c, 0, Ops::bswap(word7), hiLimit);
        return c;
    });
}

}  // namespace
}  // namespace chain::sha256::detail
