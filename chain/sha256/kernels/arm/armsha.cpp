// The ARM nonce-scan kernel on the SHA-2 instructions, for 64-bit ARM and
// for the ARMv8 cores that have them in 32-bit mode (AArch32's SHA256H,
// SHA256H2, SHA256SU0 and SHA256SU1, the same intrinsics). One pair of
// them (sha256h for a, b, c, d and sha256h2 for e, f, g, h) does four
// rounds; the next pair waits for both, and the pair itself needs a copy of
// the old a..d (both instructions overwrite their first operand), so one
// hash keeps the crypto unit busy only part of the time. Several nonces are
// hashed side by side, their four-round steps interleaved.
//
// Register layout of the instructions: the state as ABCD (A in lane 0) and
// EFGH; message vectors hold W[i..i+3] with W[i] in lane 0. The first digest
// is therefore already the second hash's message words 0..7, in order.
#include <arm_neon.h>

#include "chain/sha256/engine/streams.h"
#include "chain/sha256/kernels/forms.h"

namespace chain::sha256::detail {
namespace {

VELK_SCAN_INLINE uint32x4_t words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    const uint32_t w[4] = {w0, w1, w2, w3};
    return vld1q_u32(w);
}

// K[i..i+3]; i need not be a multiple of 4.
VELK_SCAN_INLINE uint32x4_t k4(int i) {
    return vld1q_u32(kK + i);
}

// Padding words i..i+3 of the header's second block (kPad1) or of the
// second hash (kPad2).
VELK_SCAN_INLINE uint32x4_t pad4(const uint32_t* pad, int i) {
    return vld1q_u32(pad + i);
}

// W[i+16..i+19] from W[i..i+15] in four vectors; t0 is sha256su0(m0, m1),
// which the caller may have worked out once when both are constants.
VELK_SCAN_INLINE uint32x4_t nextWordsFrom(uint32x4_t t0, uint32x4_t m2, uint32x4_t m3) {
    return vsha256su1q_u32(t0, m2, m3);
}

// Four rounds with K + W in wk.
VELK_SCAN_INLINE void rounds4(uint32x4_t& abcd, uint32x4_t& efgh, uint32x4_t wk) {
    const uint32x4_t abcd0 = abcd;
    abcd = vsha256hq_u32(abcd, efgh, wk);
    efgh = vsha256h2q_u32(efgh, abcd0, wk);
}

struct ArmShaPrep {
    uint32x4_t abcd4, efgh4;  // state after round 3, W3 left out of a and e
    uint32x4_t mid0, mid1;    // the midstate as ABCD and EFGH
    uint32x4_t w0;            // W0..W2, lane 3 for the nonce word
    // K + W of rounds 4..15 of the header's block (padding words only).
    uint32x4_t kw4, kw8, kw12;
    // sha256su0 of constant message vectors: W4..7 with W8..11 and W8..11
    // with W12..15 of the header's block, and W8..11 with W12..15 of the
    // second hash (its padding).
    uint32x4_t su0h1, su0h2, su0d;
    // sha256su0 of W12..15 with W16..19 reads only W13..W16, and W16 does
    // not involve the nonce either.
    uint32x4_t su0h3;
    // The second hash after round 0, less its word W0 in lane 0 of both.
    uint32x4_t abcd1, efgh1;
};

ArmShaPrep armShaPrep(const ScanWork& work) {
    const ScanPrep p = makePrep(work);
    ArmShaPrep s;
    s.abcd4 = words(p.s4[0], p.s4[1], p.s4[2], p.s4[3]);
    s.efgh4 = words(p.s4[4], p.s4[5], p.s4[6], p.s4[7]);
    s.mid0 = words(p.mid[0], p.mid[1], p.mid[2], p.mid[3]);
    s.mid1 = words(p.mid[4], p.mid[5], p.mid[6], p.mid[7]);
    s.w0 = words(p.tail[0], p.tail[1], p.tail[2], 0);
    s.kw4 = vaddq_u32(k4(4), pad4(kPad1, 4));
    s.kw8 = vaddq_u32(k4(8), pad4(kPad1, 8));
    s.kw12 = vaddq_u32(k4(12), pad4(kPad1, 12));
    s.su0h1 = vsha256su0q_u32(pad4(kPad1, 4), pad4(kPad1, 8));
    s.su0h2 = vsha256su0q_u32(pad4(kPad1, 8), pad4(kPad1, 12));
    s.su0h3 = vsha256su0q_u32(pad4(kPad1, 12), words(p.w16, 0, 0, 0));
    s.su0d = vsha256su0q_u32(pad4(kPad2, 8), pad4(kPad2, 12));
    s.abcd1 = words(kA1, kInitialState[0], kInitialState[1], kInitialState[2]);
    s.efgh1 = words(kE1, kInitialState[4], kInitialState[5], kInitialState[6]);
    return s;
}

// K nonces hashed side by side, in 31 steps: start, step<0> .. step<30>,
// then word7 holds the results (word 7 of the final state, before the byte
// swap). Steps 0..14 are rounds 4..63 of the header's block, step 15 turns
// the first digest into the second hash's message and does its round 0 as
// two additions, steps 16..30 are its rounds 1..60, four at a time; the last
// needs only the e..h half: 59 hash instructions per nonce in all.
template <int K>
struct ArmShaStreams : InterleavedSteps<ArmShaStreams<K>> {
    static constexpr uint32_t kNonces = K;
    const ArmShaPrep& p;
    uint32x4_t abcd[K], efgh[K], m0[K], m1[K], m2[K], m3[K];
    uint32_t word7[K];

    explicit ArmShaStreams(const ArmShaPrep& prep) : p(prep) {}

    // w3: the nonce words in the big-endian order SHA-256 reads them.
    VELK_SCAN_INLINE void start(const uint32_t* w3) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) {
            // Round 3 added W3 to a and e only (lane 0 of each half).
            const uint32x4_t n = vsetq_lane_u32(w3[s], vdupq_n_u32(0), 0);
            abcd[s] = vaddq_u32(p.abcd4, n);
            efgh[s] = vaddq_u32(p.efgh4, n);
            m0[s] = vsetq_lane_u32(w3[s], p.w0, 3);
        }
    }

    VELK_SCAN_INLINE void constantRounds(uint32x4_t kw) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) rounds4(abcd[s], efgh[s], kw);
    }

    // The next message vector from the four held, the oldest dropped.
    // su0 is the vector's sha256su0 term when it is a prepared constant.
    VELK_SCAN_INLINE uint32x4_t advance(int s, const uint32x4_t* su0) {
        const uint32x4_t t0 = su0 ? *su0 : vsha256su0q_u32(m0[s], m1[s]);
        const uint32x4_t next = nextWordsFrom(t0, m2[s], m3[s]);
        m0[s] = m1[s];
        m1[s] = m2[s];
        m2[s] = m3[s];
        m3[s] = next;
        return next;
    }

    // Rounds r..r+3 of the header's block (r a multiple of 4, >= 16).
    VELK_SCAN_INLINE void scheduledRounds(int r, const uint32x4_t* su0 = nullptr) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) rounds4(abcd[s], efgh[s], vaddq_u32(advance(s, su0), k4(r)));
    }

    // Rounds r+1..r+4 of the second hash (r a multiple of 4, >= 12): their
    // words W[r+1..r+4] straddle the aligned message vectors.
    VELK_SCAN_INLINE void shiftedRounds(int r, const uint32x4_t* su0 = nullptr) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) {
            const uint32x4_t last = m3[s];
            const uint32x4_t next = advance(s, su0);
            rounds4(abcd[s], efgh[s], vaddq_u32(vextq_u32(last, next, 1), k4(r + 1)));
        }
    }

    template <int S>
    VELK_SCAN_INLINE void step() {
        if constexpr (S == 0) {
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s) {
                m1[s] = pad4(kPad1, 4);
                m2[s] = pad4(kPad1, 8);
                m3[s] = pad4(kPad1, 12);
            }
            constantRounds(p.kw4);
        } else if constexpr (S == 1) {
            constantRounds(p.kw8);
        } else if constexpr (S == 2) {
            constantRounds(p.kw12);
        } else if constexpr (S == 4) {
            scheduledRounds(20, &p.su0h1);  // W20..23: su0 of W4..7, W8..11
        } else if constexpr (S == 5) {
            scheduledRounds(24, &p.su0h2);  // W24..27: su0 of W8..11, W12..15
        } else if constexpr (S == 6) {
            scheduledRounds(28, &p.su0h3);  // W28..31: su0 of W12..15, W16..19
        } else if constexpr (S < 15) {
            scheduledRounds(4 + 4 * S);
        } else if constexpr (S == 15) {
            // The first digest is message words 0..7 of the second hash,
            // whose round 0 starts from the fixed initial state and so is two
            // additions: a = W0 + kA1, e = W0 + kE1.
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s) {
                m0[s] = vaddq_u32(abcd[s], p.mid0);
                m1[s] = vaddq_u32(efgh[s], p.mid1);
                m2[s] = pad4(kPad2, 8);
                m3[s] = pad4(kPad2, 12);
                const uint32x4_t w0 = vandq_u32(m0[s], words(~0u, 0, 0, 0));
                abcd[s] = vaddq_u32(p.abcd1, w0);
                efgh[s] = vaddq_u32(p.efgh1, w0);
            }
        } else if constexpr (S == 16) {
            // Rounds 1..4: W1..W4, the top three of m0 and the bottom of m1.
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s)
                rounds4(abcd[s], efgh[s], vaddq_u32(vextq_u32(m0[s], m1[s], 1), k4(1)));
        } else if constexpr (S == 17) {
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s)
                rounds4(abcd[s], efgh[s], vaddq_u32(vextq_u32(m1[s], m2[s], 1), k4(5)));
        } else if constexpr (S == 18) {
            constantRounds(k4(9));  // W9..W12 are zero
        } else if constexpr (S == 21) {
            shiftedRounds(20, &p.su0d);  // W24..27: su0 of W8..11, W12..15
        } else if constexpr (S < 30) {
            shiftedRounds(4 * (S - 16));
        } else {
            // Rounds 57..60. Word 7 of the final state is IV[7] plus e after
            // round 60 (rounds 61..63 only move it along to h): sha256h2
            // alone gives it, in lane 0 of EFGH.
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s) {
                const uint32x4_t last = m3[s];
                const uint32x4_t next = advance(s, nullptr);
                const uint32x4_t wk = vaddq_u32(vextq_u32(last, next, 1), k4(57));
                const uint32x4_t e = vsha256h2q_u32(efgh[s], abcd[s], wk);
                word7[s] = vgetq_lane_u32(e, 0) + kInitialState[7];
            }
        }
    }

    VELK_SCAN_INLINE void pin() {
        VELK_PIN_STREAMS("+w", abcd, efgh, K);
    }
};

}  // namespace

template <int N>
size_t scanArmSha(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                  uint32_t* found) {
    const ArmShaPrep p = armShaPrep(work);
    return scanStreams<ArmShaStreams<N>>(p, first, count, hiLimit, found);
}

namespace {
template <int N>
constexpr uint32_t kStep = ArmShaStreams<N>::kNonces;

// Three streams leave a batch's last nonces to two.
template <int N>
constexpr FormScan kArmSha = inWholeSteps<kStep<N>, scanArmSha<N>, scanArmSha<2>>();

// On 64-bit ARM the choice goes by rank (no speed trial: under the
// emulator it would time the emulator), so only the first form of each
// family runs unless forced. Three streams, because on the Neoverse N1 /
// Cortex-A76 pipe model each 4-round step is a chain of about 5 cycles,
// two streams already fill the SHA pipe and a third leaves room for the
// other vector work, while four spill (docs/performance-record.md, "64-bit ARM":
// 222 instructions a nonce, 103 of them SHA-2, bound by that one pipe).
// No ARM core has been measured yet; the other counts went until one is.
//
// AArch32 has 16 vector registers, not 32: each stream keeps six (the
// state and four message vectors), so a third stream spills. Counted under
// the emulator (tools/bench/emulated_count.py), per nonce: two streams 342
// instructions, one 373, three 450 and four 530, the difference loads and
// stores; two then, whose 4-round chains also overlap where one's cannot.
constexpr Kernel kForms[] = {
#if defined(__aarch64__)
    form("armsha3", "the SHA-2 instructions, 3 nonces interleaved", kArmSha<3>,
         kCapNeon | kCapArmSha2, kStep<3>),
#else
    form("armsha2", "the SHA-2 instructions (AArch32), 2 nonces interleaved", kArmSha<2>,
         kCapNeon | kCapArmSha2, kStep<2>),
#endif
};
}  // namespace

VELK_EXPORT_FAMILY("armsha", kForms);

}  // namespace chain::sha256::detail
