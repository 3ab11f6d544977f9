// The per-nonce work of the scan kernels, written once as a template over a
// lane type and instantiated by each kernel for its own registers: uint32_t
// in the portable kernel, 4, 8 or 16 lanes in the vector ones. finalWord7
// is every round unrolled; finalWord7Compact runs the plain-schedule rounds
// as one loop.
//
// Each kernel translation unit is compiled with its own instruction-set
// flags, so everything defined here has internal linkage: an inline function
// shared across those units could be merged by the linker into a copy built
// for an instruction set the CPU lacks.
#pragma once

#include <utility>

#include "chain/sha256/engine/scan_prep.h"

namespace chain::sha256::detail {
namespace {

// Operations on one uint32_t lane (the portable kernel, scalar streams in
// general registers beside other kinds of work, self-test helpers).
struct ScalarOps {
    using V = uint32_t;
    static constexpr uint32_t kLanes = 1;
    static constexpr bool kCarryMajority = true;
    static VELK_SCAN_INLINE uint32_t set1(uint32_t x) { return x; }
    static VELK_SCAN_INLINE uint32_t laneIndex() { return 0; }
    static VELK_SCAN_INLINE uint32_t bswap(uint32_t x) { return __builtin_bswap32(x); }
    static VELK_SCAN_INLINE uint64_t atMost(uint32_t x, uint32_t limit) { return x <= limit; }
    static VELK_SCAN_INLINE uint32_t add3(uint32_t a, uint32_t b, uint32_t c) { return a + b + c; }
    static VELK_SCAN_INLINE uint32_t bigSigma0(uint32_t x) { return sha256::bigSigma0(x); }
    static VELK_SCAN_INLINE uint32_t bigSigma1(uint32_t x) { return sha256::bigSigma1(x); }
    static VELK_SCAN_INLINE uint32_t smallSigma0(uint32_t x) { return sha256::smallSigma0(x); }
    static VELK_SCAN_INLINE uint32_t smallSigma1(uint32_t x) { return sha256::smallSigma1(x); }
    static VELK_SCAN_INLINE uint32_t choose(uint32_t e, uint32_t f, uint32_t g) {
        return sha256::choose(e, f, g);
    }
    static VELK_SCAN_INLINE uint32_t majority(uint32_t a, uint32_t b, uint32_t c) {
        return sha256::majority(a, b, c);
    }
};

// Ops that set kCarryMajority form Maj(a, b, c) as b ^ ((a ^ b) & (b ^ c)):
// a ^ b is the next round's b ^ c, so with it carried in s[8] Maj costs
// three operations instead of four. Kernels with a three-input logic
// instruction leave it unset.
template <class Ops>
constexpr bool kCarriesMajority = requires {
    Ops::kCarryMajority;
};

// One SHA-256 round on a state held in s[8] (s[9] when Ops carry Maj,
// with b ^ c in s[8]) with rotating names: in round r the register a is
// s[(0 - r) & 7], b is s[(1 - r) & 7], and so on, so no values move between
// rounds. kw is K[r] + W[r] (a lane value or a scalar).
template <class Ops, int R, bool kFull = true, class V, class KW>
VELK_SCAN_INLINE void round(V* s, KW kw) {
    V& a = s[(0 - R) & 7];
    V& b = s[(1 - R) & 7];
    V& c = s[(2 - R) & 7];
    V& d = s[(3 - R) & 7];
    V& e = s[(4 - R) & 7];
    V& f = s[(5 - R) & 7];
    V& g = s[(6 - R) & 7];
    V& h = s[(7 - R) & 7];
    V t1 = Ops::add3(h, Ops::bigSigma1(e), Ops::choose(e, f, g)) + kw;
    d = d + t1;
    // After this round h takes the part of a; in the last rounds only the
    // chain of e registers is still needed, so a is left stale.
    if constexpr (kFull) {
        if constexpr (kCarriesMajority<Ops>) {
            const V ab = a ^ b;
            h = Ops::add3(t1, Ops::bigSigma0(a), b ^ (ab & s[8]));
            s[8] = ab;
        } else {
            h = Ops::add3(t1, Ops::bigSigma0(a), Ops::majority(a, b, c));
        }
    }
}

template <class Ops, class V>
VELK_SCAN_INLINE V schedule(V wm2, V wm7, V wm15, V wm16) {
    return Ops::add3(Ops::smallSigma1(wm2), wm7, Ops::smallSigma0(wm15)) + wm16;
}

// Rounds 4..63 of the header's second block for one lane vector of nonce
// words (w is indexed modulo M + 1: 64 words, or a ring of 16); W[R] for R >= 16 is formed in
// place, with the constant padding words folded into the prepared terms.
template <class Ops, int R, int M = 63, class V>
VELK_SCAN_INLINE void firstHashRound(V* s, V* w, const ScanPrep& p, V w3) {
    if constexpr (R < 16) {
        round<Ops, R>(s, kK[R] + kPad1[R]);
    } else if constexpr (R == 16) {
        round<Ops, R>(s, p.kw16);
    } else if constexpr (R == 17) {
        round<Ops, R>(s, p.kw17);
    } else {
        V x;
        if constexpr (R == 18)
            x = Ops::smallSigma0(w3) + p.c18;
        else if constexpr (R == 19)
            x = w3 + p.c19;
        else if constexpr (R == 20)
            x = Ops::smallSigma1(w[18 & M]) + 0x80000000u;
        else if constexpr (R == 21)
            x = Ops::smallSigma1(w[19 & M]);
        else if constexpr (R == 22)
            x = Ops::smallSigma1(w[20 & M]) + 640u;
        else if constexpr (R == 23)
            x = Ops::smallSigma1(w[21 & M]) + p.w16;
        else if constexpr (R == 24)
            x = Ops::smallSigma1(w[22 & M]) + p.w17;
        else if constexpr (R <= 29)
            x = Ops::smallSigma1(w[(R - 2) & M]) + w[(R - 7) & M];
        else if constexpr (R == 30)
            x = Ops::smallSigma1(w[28 & M]) + w[23 & M] + smallSigma0(640u);
        else if constexpr (R == 31)
            x = Ops::smallSigma1(w[29 & M]) + w[24 & M] + p.c31;
        else if constexpr (R == 32)
            x = Ops::smallSigma1(w[30 & M]) + w[25 & M] + p.c32;
        else if constexpr (R == 33)
            x = Ops::add3(Ops::smallSigma1(w[31 & M]), w[26 & M], Ops::smallSigma0(w[18 & M])) +
                p.w17;
        else
            x = schedule<Ops>(w[(R - 2) & M], w[(R - 7) & M], w[(R - 15) & M], w[(R - 16) & M]);
        w[(R)&M] = x;
        round<Ops, R>(s, x + kK[R]);
    }
}

// Rounds 1..60 of the second hash (round 0 is folded into the start state);
// the last four only advance the e chain, which is all the final word 7
// needs: it equals kInitialState[7] + e after round 60.
template <class Ops, int R, int M = 63, class V>
VELK_SCAN_INLINE void secondHashRound(V* s, V* w) {
    if constexpr (R < 8) {
        round<Ops, R>(s, w[(R)&M] + kK[R]);
    } else if constexpr (R < 16) {
        round<Ops, R>(s, kK[R] + kPad2[R]);
    } else {
        V x;
        if constexpr (R == 16)
            x = Ops::smallSigma0(w[1 & M]) + w[0 & M];
        else if constexpr (R == 17)
            x = Ops::smallSigma0(w[2 & M]) + w[1 & M] + smallSigma1(256u);
        else if constexpr (R <= 21)
            x = Ops::add3(Ops::smallSigma1(w[(R - 2) & M]), Ops::smallSigma0(w[(R - 15) & M]),
                          w[(R - 16) & M]);
        else if constexpr (R == 22)
            x = Ops::add3(Ops::smallSigma1(w[20 & M]), Ops::smallSigma0(w[7 & M]), w[6 & M]) + 256u;
        else if constexpr (R == 23)
            x = Ops::add3(Ops::smallSigma1(w[21 & M]), w[16 & M], w[7 & M]) +
                smallSigma0(0x80000000u);
        else if constexpr (R == 24)
            x = Ops::smallSigma1(w[22 & M]) + w[17 & M] + 0x80000000u;
        else if constexpr (R <= 29)
            x = Ops::smallSigma1(w[(R - 2) & M]) + w[(R - 7) & M];
        else if constexpr (R == 30)
            x = Ops::smallSigma1(w[28 & M]) + w[23 & M] + smallSigma0(256u);
        else if constexpr (R == 31)
            x = Ops::add3(Ops::smallSigma1(w[29 & M]), w[24 & M], Ops::smallSigma0(w[16 & M])) +
                256u;
        else
            x = schedule<Ops>(w[(R - 2) & M], w[(R - 7) & M], w[(R - 15) & M], w[(R - 16) & M]);
        w[(R)&M] = x;
        round<Ops, R, (R <= 56)>(s, x + kK[R]);
    }
}

template <class Ops, class V, int... R>
VELK_SCAN_INLINE void firstHashRounds(V* s, V* w, const ScanPrep& p, V w3,
                                      std::integer_sequence<int, R...>) {
    (firstHashRound<Ops, R + 4>(s, w, p, w3), ...);
}

template <class Ops, class V, int... R>
VELK_SCAN_INLINE void secondHashRounds(V* s, V* w, std::integer_sequence<int, R...>) {
    (secondHashRound<Ops, R + 1>(s, w), ...);
}

// The state before round 4 of the header's second block: the prepared one
// with the nonce words w3 added to a and e. Round 4 sees a in s[4], b in
// s[5], ..., h in s[3].
template <class Ops, class V>
VELK_SCAN_INLINE void startFirstHash(V* s, const ScanPrep& p, V w3) {
    s[4] = p.s4[0] + w3;
    s[5] = Ops::set1(p.s4[1]);
    s[6] = Ops::set1(p.s4[2]);
    s[7] = Ops::set1(p.s4[3]);
    s[0] = p.s4[4] + w3;
    s[1] = Ops::set1(p.s4[5]);
    s[2] = Ops::set1(p.s4[6]);
    s[3] = Ops::set1(p.s4[7]);
    s[8] = Ops::set1(p.s4[1] ^ p.s4[2]);
}

// The state after round 0 of the second hash, whose message word 0 is w0.
// Round 1 sees a in s[7], b in s[0], ..., h in s[6].
template <class Ops, class V>
VELK_SCAN_INLINE void startSecondHash(V* s, V w0) {
    s[7] = w0 + kA1;
    s[0] = Ops::set1(kInitialState[0]);
    s[1] = Ops::set1(kInitialState[1]);
    s[2] = Ops::set1(kInitialState[2]);
    s[3] = w0 + kE1;
    s[4] = Ops::set1(kInitialState[4]);
    s[5] = Ops::set1(kInitialState[5]);
    s[6] = Ops::set1(kInitialState[6]);
    s[8] = Ops::set1(kInitialState[0] ^ kInitialState[1]);
}

// Word 7 of the second hash's state, before the byte swap that makes it the
// top 32 bits of the hash number, for the nonce words w3 (already in the
// big-endian order SHA-256 reads them).
template <class Ops, class V>
VELK_SCAN_INLINE V finalWord7(const ScanPrep& p, V w3) {
    V s[9];
    V w[64];
    startFirstHash<Ops>(s, p, w3);
    firstHashRounds<Ops>(s, w, p, w3, std::make_integer_sequence<int, 60>{});

    // After 64 rounds the names are back in place: s[i] is register i.
    // The first digest is the message of the second hash (words 0..7).
    V h[64];
    for (int i = 0; i < 8; ++i) h[i] = s[i] + p.mid[i];
    startSecondHash<Ops>(s, h[0]);
    secondHashRounds<Ops>(s, h, std::make_integer_sequence<int, 60>{});
    // Round 60 wrote its new e into its d, s[(3 - 60) & 7] = s[7].
    return s[7] + kInitialState[7];
}

// Sixteen rounds with the full message schedule, W in a ring of 16:
// rounds 32..47 or 48..63 of either hash, with kv the K vectors of the
// first of them. Sixteen rounds bring the rotating names back in place.
template <class Ops, int J, class V>
VELK_SCAN_INLINE void scheduledRound(V* s, V* w, const V* kv) {
    const V x = schedule<Ops>(w[(J - 2) & 15], w[(J - 7) & 15], w[(J - 15) & 15], w[J & 15]);
    w[J & 15] = x;
    round<Ops, J>(s, x + kv[J]);
}

template <class Ops, class V, int... J>
VELK_SCAN_INLINE void scheduledBlock(V* s, V* w, const V* kv, std::integer_sequence<int, J...>) {
    (scheduledRound<Ops, J>(s, w, kv), ...);
}

template <int Offset, class Ops, class V, int... R>
VELK_SCAN_INLINE void secondHashRingRounds(V* s, V* w, std::integer_sequence<int, R...>) {
    (secondHashRound<Ops, R + Offset, 15>(s, w), ...);
}

// finalWord7 in about two thirds of the code: the three blocks of 16
// rounds that use the plain message schedule (rounds 32..63 of the first
// hash, 32..47 of the second) run as one loop over a single copy. Fully
// unrolled, a kernel without rotate instructions needs more than 32 KiB
// of code per step, more than the first-level instruction cache holds,
// and its speed then depends on where the linker puts it.
// kv holds K[0..63], each in every lane.
template <class Ops, class V>
VELK_SCAN_INLINE V finalWord7Compact(const ScanPrep& p, V w3, const V* kv) {
    V s[9];
    V w[16];
    startFirstHash<Ops>(s, p, w3);
    [&]<int... R>(std::integer_sequence<int, R...>) {
        (firstHashRound<Ops, R + 4, 15>(s, w, p, w3), ...);
    }
    (std::make_integer_sequence<int, 28>{});
    // W16 and W17 are constants the rounds above took folded in; the
    // plain schedule reads them.
    w[0] = Ops::set1(p.w16);
    w[1] = Ops::set1(p.w17);
    const V* k = kv + 32;
#pragma GCC unroll 1
    for (int block = 0; block < 3; ++block) {
        scheduledBlock<Ops>(s, w, k, std::make_integer_sequence<int, 16>{});
        if (block == 0) {
            k = kv + 48;
        } else if (block == 1) {
            // The first digest is the message of the second hash.
            for (int i = 0; i < 8; ++i) w[i] = s[i] + p.mid[i];
            startSecondHash<Ops>(s, w[0]);
            secondHashRingRounds<1, Ops>(s, w, std::make_integer_sequence<int, 31>{});
            k = kv + 32;
        }
    }
    secondHashRingRounds<48, Ops>(s, w, std::make_integer_sequence<int, 13>{});
    return s[7] + kInitialState[7];
}

}  // namespace
}  // namespace chain::sha256::detail
