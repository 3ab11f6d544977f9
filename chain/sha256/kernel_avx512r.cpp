// The rolled AVX-512 nonce-scan kernels: G groups of 16 lanes (3 or 4)
// interleaved operation by operation, with the rounds run as a loop over
// blocks of eight instead of fully unrolled.
//
// Where the vector operations have a latency of two cycles or more, one
// group of lanes leaves most of the vector pipes idle: each round's
// operations hang off the previous round's a and e. Several groups give
// the core as many independent chains. Unrolled, though, two groups
// already make a step larger than the first-level instruction cache, and
// the core then decodes it from the second level on every step. So the
// step here is small: the message schedule of each hash is one pass of a
// two-word loop into a per-call W array on the stack, the rounds are one
// loop of eight rounds that reads K and W from memory, and both hashes go
// through the same copy of those two loops. Outside the loops are only
// the ends of each hash: the first starts at round 4 from the prepared
// state, the second at round 1 with round 0 folded into its start, and
// its last four rounds advance only the e chain that the final word 7
// needs.
//
// Two groups are not offered: while a schedule pass runs, the rounds wait
// for it, and with two chains the rounds alone cannot keep the pipes busy
// either; three or four make up for it. Unrolled, three or four groups
// would take several times the first-level instruction cache.
#include "chain/sha256/cpu_x86.h"
#include "chain/sha256/forms.h"
#include "chain/sha256/kernel_avx512.h"

namespace chain::sha256::detail {
namespace {

// Forced inline like VELK_SCAN_INLINE: GCC left a whole block of eight
// rounds out of line otherwise.
#define VELK_SCAN_INLINE_LAMBDA __attribute__((always_inline))

// G 16-lane vectors that every operation treats alike.
template <int G>
struct Lanes {
    V16 x[G];
};

#define VELK_EACH(expr)                                                       \
    [&]<int... I>(std::integer_sequence<int, I...>) VELK_SCAN_INLINE_LAMBDA { \
        return Lanes<G>{{(expr)...}};                                         \
    }                                                                         \
    (std::make_integer_sequence<int, G>{})

template <int G>
VELK_SCAN_INLINE Lanes<G> operator+(Lanes<G> a, Lanes<G> b) {
    return VELK_EACH(a.x[I] + b.x[I]);
}
template <int G>
VELK_SCAN_INLINE Lanes<G> operator+(Lanes<G> a, uint32_t b) {
    return VELK_EACH(a.x[I] + b);
}
template <int G>
VELK_SCAN_INLINE Lanes<G> operator+(uint32_t b, Lanes<G> a) {
    return VELK_EACH(a.x[I] + b);
}
template <int G>
VELK_SCAN_INLINE Lanes<G> operator^(Lanes<G> a, Lanes<G> b) {
    return VELK_EACH(a.x[I] ^ b.x[I]);
}

template <int G>
struct GroupOps {
    using O = Avx512Ops;
    using V = Lanes<G>;
    static constexpr uint32_t kLanes = G * O::kLanes;
    static_assert(kLanes <= 64, "the candidates of a step form one 64-bit mask");

    static VELK_SCAN_INLINE V set1(uint32_t v) { return VELK_EACH(((void)I, O::set1(v))); }
    static VELK_SCAN_INLINE V laneIndex() {
        return VELK_EACH(O::laneIndex() + static_cast<uint32_t>(I) * O::kLanes);
    }
    static VELK_SCAN_INLINE V add3(V a, V b, V c) {
        return VELK_EACH(O::add3(a.x[I], b.x[I], c.x[I]));
    }
    static VELK_SCAN_INLINE V bigSigma0(V a) { return VELK_EACH(O::bigSigma0(a.x[I])); }
    static VELK_SCAN_INLINE V bigSigma1(V a) { return VELK_EACH(O::bigSigma1(a.x[I])); }
    static VELK_SCAN_INLINE V smallSigma0(V a) { return VELK_EACH(O::smallSigma0(a.x[I])); }
    static VELK_SCAN_INLINE V smallSigma1(V a) { return VELK_EACH(O::smallSigma1(a.x[I])); }
    static VELK_SCAN_INLINE V choose(V a, V b, V c) {
        return VELK_EACH(O::choose(a.x[I], b.x[I], c.x[I]));
    }
    static VELK_SCAN_INLINE V majority(V a, V b, V c) {
        return VELK_EACH(O::majority(a.x[I], b.x[I], c.x[I]));
    }
    static VELK_SCAN_INLINE V bswap(V a) { return VELK_EACH(O::bswap(a.x[I])); }
    static VELK_SCAN_INLINE uint64_t atMost(V a, uint32_t limit) {
        uint64_t m = 0;
        for (int g = 0; g < G; ++g) m |= uint64_t{O::atMost(a.x[g], limit)} << (16 * g);
        return m;
    }
};

#undef VELK_EACH

// The state names of the round loop are those of round 4 (and of every
// round 8k + 4): register a in s[4], b in s[5], ..., h in s[3].
constexpr int kLoopNames = 4;

// One round, as round() of rounds.h, with its additions ordered for
// latency rather than for the fewest live values: h + K + W and Ch are
// ready before Sigma1(e), so the new e and a each hang off the previous
// ones by a rotate, a ternary-logic step and two additions.
template <int G, int R, bool kFull = true>
VELK_SCAN_INLINE void rolledRound(Lanes<G>* s, Lanes<G> hk) {
    using Ops = GroupOps<G>;
    Lanes<G>& a = s[(0 - R) & 7];
    Lanes<G>& b = s[(1 - R) & 7];
    Lanes<G>& c = s[(2 - R) & 7];
    Lanes<G>& d = s[(3 - R) & 7];
    Lanes<G>& e = s[(4 - R) & 7];
    Lanes<G>& f = s[(5 - R) & 7];
    Lanes<G>& g = s[(6 - R) & 7];
    Lanes<G>& h = s[(7 - R) & 7];
    const Lanes<G> t1 = (hk + Ops::choose(e, f, g)) + Ops::bigSigma1(e);
    d = d + t1;
    if constexpr (kFull) h = t1 + (Ops::bigSigma0(a) + Ops::majority(a, b, c));
}

// The round's h + K + W, W from memory.
template <int G, int R>
VELK_SCAN_INLINE Lanes<G> hPlusKw(const Lanes<G>* s, const Lanes<G>& w, uint32_t k) {
    return (s[(7 - R) & 7] + w) + k;
}

// Eight rounds from the loop's names back to them; w and k point at the
// message and round-constant words of the first.
template <int G>
VELK_SCAN_INLINE void roundBlock(Lanes<G>* s, const Lanes<G>* w, const uint32_t* k) {
    [&]<int... J>(std::integer_sequence<int, J...>) VELK_SCAN_INLINE_LAMBDA {
        (rolledRound<G, kLoopNames + J>(s, hPlusKw<G, kLoopNames + J>(s, w[J], k[J])), ...);
    }
    (std::make_integer_sequence<int, 8>{});
}

// Rounds r .. r + 8 * blocks - 1 of a hash whose state stands in s under
// the loop's names and whose message words are w[0..63].
template <int G>
VELK_SCAN_INLINE void roundLoop(Lanes<G>* s, const Lanes<G>* w, int r, int blocks) {
#pragma GCC unroll 1
    for (int b = 0; b < blocks; ++b, r += 8) roundBlock<G>(s, w + r, kK + r);
}

// Message words r .. 63 from the sixteen before each, two a step: W[r]
// and W[r + 1] do not depend on each other.
template <int G>
VELK_SCAN_INLINE void scheduleLoop(Lanes<G>* w, int r) {
    using Ops = GroupOps<G>;
#pragma GCC unroll 1
    for (; r < 64; r += 2) {
        w[r] = schedule<Ops>(w[r - 2], w[r - 7], w[r - 15], w[r - 16]);
        w[r + 1] = schedule<Ops>(w[r - 1], w[r - 6], w[r - 14], w[r - 15]);
    }
}

// One step: the top state word of the final hash for the 16 * G nonce
// words w3 (byte-swapped), and the per-call message arrays it works in.
template <int G>
struct RolledStep {
    using Ops = GroupOps<G>;
    using V = Lanes<G>;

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
            scheduleLoop<G>(w, from);
            roundLoop<G>(s, w, r, 7);
            if (pass == 1) break;
            [&]<int... J>(std::integer_sequence<int, J...>) VELK_SCAN_INLINE_LAMBDA {
                (rolledRound<G, 60 + J>(s, hPlusKw<G, 60 + J>(s, w1[60 + J], kK[60 + J])), ...);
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
            w = w2;
            from = 16;
            r = 1;
        }
        // Rounds 57..60 only advance the e chain.
        [&]<int... J>(std::integer_sequence<int, J...>) VELK_SCAN_INLINE_LAMBDA {
            (rolledRound<G, 60 + J, false>(s, hPlusKw<G, 60 + J>(s, w2[57 + J], kK[57 + J])), ...);
        }
        (std::make_integer_sequence<int, 4>{});
        // Round 60, as the loop's 63, wrote its new e into s[(3 - 63) & 7].
        return s[4] + kInitialState[7];
    }
};

template <int G>
VELK_SCAN_INLINE size_t scanRolled(const ScanWork& work, uint32_t first, uint32_t count,
                                   uint32_t hiLimit, uint32_t* found) {
    using Ops = GroupOps<G>;
    using V = typename Ops::V;
    constexpr uint32_t kLanes = Ops::kLanes;
    const ScanPrep p = makePrep(work);
    RolledStep<G> step(p);
    const V laneOffsets = Ops::laneIndex();
    const uint64_t end = uint64_t{first} + count;
    size_t n = 0;
    for (uint64_t base = first; base < end; base += kLanes) {
        // Lanes past the end of the run (their nonces may wrap past
        // 0xFFFFFFFF) are hashed and dropped.
        const V nonces = laneOffsets + static_cast<uint32_t>(base);
        const V word7 = step.word7(Ops::bswap(nonces));
        uint64_t mask = Ops::atMost(Ops::bswap(word7), hiLimit);
        if (mask == 0) [[likely]]
            continue;
        if (end - base < kLanes) mask &= (uint64_t{1} << (end - base)) - 1;
        while (mask) {
            found[n++] = static_cast<uint32_t>(base) + static_cast<uint32_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
        }
    }
    return n;
}

template <int G>
size_t scanAvx512Rolled(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                        uint32_t* found) {
    return scanRolled<G>(work, first, count, hiLimit, found);
}

constexpr Kernel kForms[] = {
    form("avx512r3", "3 interleaved groups of 16 AVX-512 lanes, rounds rolled in blocks of 8",
         scanAvx512Rolled<3>, supportsAvx512, GroupOps<3>::kLanes),
    form("avx512r4", "4 interleaved groups of 16 AVX-512 lanes, rounds rolled in blocks of 8",
         scanAvx512Rolled<4>, supportsAvx512, GroupOps<4>::kLanes),
};

}  // namespace

VELK_EXPORT_FAMILY("avx512r", kForms);

}  // namespace chain::sha256::detail
