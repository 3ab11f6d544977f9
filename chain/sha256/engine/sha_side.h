// SHA streams with one group of lanes of another kind beside them: a
// scalar nonce in general registers, for the integer ALUs the SHA streams
// leave idle, or four VEX-128 lanes, for vector pipes they leave idle (on
// cores whose SHA unit, not their vector pipes, bounds the streams). A
// side nonce is some sixteen times the instructions of a SHA one, so it is
// not spread over one run of the streams but over P of them: a step is P
// passes of K SHA nonces each, the SHA code a rolled loop over the passes,
// and in every pass the side group runs a slice of its rounds, between
// the SHA steps, so that the out-of-order window always holds both kinds
// of work. The side nonces start and end inside the step: K * P of them
// and the side group's lanes a step.
//
// The side rounds are one kind of block, eight rounds with their K and W
// read from memory, the same code for both hashes: each hash runs all 64 of
// its rounds (the prepared rounds 0..3 and the shortened ends of the
// unrolled kernels would make the blocks of a pass differ), 16 blocks a
// nonce. Its message words are one array, the first hash's in mk[0..63],
// the second's in mk[64..127], so round r of the nonce reads mk[r]; each
// block also schedules six words of its hash (48 a hash, none wasted),
// which blocks 5..7 of a hash partly use themselves.
//
// Included only by translation units built with -msha -msse4.1; the scan
// functions that use it are built with AVX (the streams' VEX forms) and
// BMI1/BMI2 (the scalar side's rorx and andn) too.
#pragma once

#include <utility>

#include "chain/sha256/engine/rolled.h"
#include "chain/sha256/engine/sha_streams.h"

namespace chain::sha256::detail {
namespace {

// Units of a side block, in the order they run: schedule word 0, round
// 0, word 1, round 1, ..., word 5, round 5, round 6, round 7. A block's
// rounds may read the words it schedules itself (in the last blocks of a
// hash round i reads, at the latest, word i - 2), which this order has
// written first.
inline constexpr int kBlockUnits = 14;

// The side group of a step: its message words and round constants in
// memory; its state, s[0..8] (s[8] carrying b ^ c, rounds.h), is the
// caller's, a local array apart from these, which the compiler then keeps
// in registers (the words stored here could otherwise alias it).
template <class Ops>
struct SideSlices {
    using V = typename Ops::V;
    // mk[0..127]: the message words of both hashes; mk[128 + i] = K[i %
    // 64], so that a round reads both through one pointer.
    alignas(64) V mk[256];
    const ScanPrep& p;

    explicit SideSlices(const ScanPrep& prep) : p(prep) {
        for (int i = 0; i < 128; ++i) {
            mk[i] = Ops::set1(0);
            mk[128 + i] = Ops::set1(kK[i % 64]);
        }
        for (int i = 0; i < 3; ++i) mk[i] = Ops::set1(p.tail[i]);
        for (int i = 4; i < 16; ++i) mk[i] = Ops::set1(kPad1[i]);
        for (int i = 8; i < 16; ++i) mk[64 + i] = Ops::set1(kPad2[i]);
    }

    // The first hash from the midstate, with the nonce words w3.
    VELK_SCAN_INLINE void start(V* s, V w3) {
        mk[3] = w3;
        for (int i = 0; i < 8; ++i) s[i] = Ops::set1(p.mid[i]);
        s[8] = Ops::set1(p.mid[1] ^ p.mid[2]);
    }

    // After block 7 (the first hash's 64 rounds, names back in place: s[i]
    // is register i): its digest is the second hash's message.
    VELK_SCAN_INLINE void secondHash(V* s) {
        for (int i = 0; i < 8; ++i) {
            mk[64 + i] = s[i] + p.mid[i];
            s[i] = Ops::set1(kInitialState[i]);
        }
        s[8] = Ops::set1(kInitialState[1] ^ kInitialState[2]);
    }

    // After block 15: word 7 of the final state, before the byte swap.
    static VELK_SCAN_INLINE V word7(const V* s) { return s[7] + kInitialState[7]; }

    // Unit U (of kBlockUnits) of block j.
    template <int U>
    VELK_SCAN_INLINE void unit(V* s, uint32_t j) {
        constexpr bool kSchedule = U < 12 && U % 2 == 0;
        if constexpr (kSchedule) {
            constexpr int I = U / 2;
            // Words 16 + 6 b .. 21 + 6 b of its hash for block b of it.
            V* w = mk + ((j >> 3) << 6) + 16 + 6 * (j & 7) + I;
            w[0] = schedule<Ops>(w[-2], w[-7], w[-15], w[-16]);
        } else {
            constexpr int R = U < 12 ? U / 2 : U - 6;
            const V* w = mk + 8 * j + R;
            rolledRound<Ops, R>(s, (s[(7 - R) & 7] + w[0]) + w[128]);
        }
    }
};

// K SHA streams (ShaStreams<K, Ahead>) and a side group of Ops lanes, B
// side blocks a pass: P = 16 / B passes a step. The streams, the side
// words and the results are separate objects, each the caller's.
template <class Ops, int K, int B, int Ahead>
struct ShaSideStep {
    using V = typename Ops::V;
    static_assert(B == 1 || B == 2 || B == 4 || B == 8, "a whole number of passes a hash");
    static constexpr int kPasses = 16 / B;
    static constexpr uint32_t kShaNonces = K * kPasses;
    static constexpr uint32_t kNonces = kShaNonces + Ops::kLanes;
    static constexpr int kUnits = B * kBlockUnits;

    ShaStreams<K, Ahead>& st;
    SideSlices<Ops>& sc;
    V* s;

    // The side units that follow SHA step S of a pass: spread evenly,
    // unit u after step u * 31 / kUnits.
    template <int S, int... U>
    VELK_SCAN_INLINE void unitsAfter(uint32_t pass, std::integer_sequence<int, U...>) {
        (
            [&] {
                constexpr int u = U;
                if constexpr (u * kStreamSteps / kUnits == S)
                    sc.template unit<u % kBlockUnits>(s, pass * B + u / kBlockUnits);
            }(),
            ...);
    }

    template <int... S>
    VELK_SCAN_INLINE void pass(uint32_t pass, std::integer_sequence<int, S...>) {
        ((st.template step<S>(), st.pin(),
          unitsAfter<S>(pass, std::make_integer_sequence<int, kUnits>{})),
         ...);
    }

    // Nonces b .. b + kNonces - 1: the SHA streams take the first
    // kShaNonces, whose final words go into word7[0 .. kShaNonces - 1],
    // the side group the last Ops::kLanes, whose final words it returns.
    VELK_SCAN_INLINE V run(uint32_t b, uint32_t* word7) {
        sc.start(s, Ops::bswap(Ops::laneIndex() + (b + kShaNonces)));
#pragma GCC unroll 1
        for (uint32_t p = 0; p < kPasses; ++p) {
            // The compiler would otherwise unroll the passes, or make a
            // copy of the loop for each constant it could fold.
            __asm__("" : "+r"(p));
            if (p == kPasses / 2) sc.secondHash(s);
            uint32_t w3[K];
            for (int i = 0; i < K; ++i) w3[i] = __builtin_bswap32(b + p * K + i);
            st.start(w3);
            pass(p, std::make_integer_sequence<int, kStreamSteps>{});
            for (int i = 0; i < K; ++i) word7[p * K + i] = st.word7[i];
        }
        return SideSlices<Ops>::word7(s);
    }
};

template <class Ops, int K, int B, int Ahead>
VELK_SCAN_INLINE size_t scanShaSideStep(const ScanPrep& p, const ShaPrep& sp, uint32_t first,
                                        uint32_t count, uint32_t hiLimit, uint32_t* found) {
    using Step = ShaSideStep<Ops, K, B, Ahead>;
    using V = typename Ops::V;
    constexpr uint32_t N = Step::kNonces;
    constexpr uint32_t M = Step::kShaNonces;
    ShaStreams<K, Ahead> st(sp);
    SideSlices<Ops> sc(p);
    return scanSteps<N>(first, count, found, [&](uint32_t b) VELK_SCAN_INLINE_LAMBDA {
        V s[9];
        uint32_t word7[M];
        const V side = Step{st, sc, s}.run(b, word7);
        Candidates<N> c;
        c.template addWords<M>(0, word7, hiLimit);
        addHits<Ops>(c, M, Ops::bswap(side), hiLimit);
        return c;
    });
}

}  // namespace
}  // namespace chain::sha256::detail
