// The x86 SHA-extensions streams: the shani kernel's forms (plain, words
// a step ahead, and those in VEX encoding) on the shared stream loop of
// streams.h.
// Included only by translation units built with -msha -msse4.1.
//
// Register layout of the extensions: the state is held as ABEF (A in the
// top lane, F in lane 0) and CDGH; message vectors hold W[i..i+3] with W[i]
// in lane 0.
#pragma once

#include <immintrin.h>

#include "chain/sha256/engine/streams.h"

namespace chain::sha256::detail {
namespace {

// The round constants from K[first] on, zero past K[63], as a 16-byte
// aligned table for vector loads.
struct alignas(16) KTable {
    uint32_t k[64];
};
constexpr KTable kTableFrom(int first) {
    KTable t{};
    for (int i = 0; first + i < 64; ++i) t.k[i] = kK[first + i];
    return t;
}
constexpr KTable kKAligned = kTableFrom(0);
constexpr KTable kKShifted = kTableFrom(1);  // four constants from one past a multiple of 4

VELK_SCAN_INLINE __m128i k4(int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kKAligned.k + i));
}

// K[i+1..i+4] for i a multiple of 4.
VELK_SCAN_INLINE __m128i k4s(int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kKShifted.k + i));
}

VELK_SCAN_INLINE __m128i words(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    return _mm_set_epi32(static_cast<int>(w3), static_cast<int>(w2), static_cast<int>(w1),
                         static_cast<int>(w0));
}

// Four rounds with K + W in wk.
VELK_SCAN_INLINE void rounds4(__m128i& abef, __m128i& cdgh, __m128i wk) {
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
}

// W[i+16..i+19] from W[i..i+15] held in four vectors.
VELK_SCAN_INLINE __m128i nextWords(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    const __m128i t = _mm_add_epi32(_mm_sha256msg1_epu32(m0, m1), _mm_alignr_epi8(m3, m2, 4));
    return _mm_sha256msg2_epu32(t, m3);
}

struct ShaPrep {
    __m128i abef4, cdgh4;  // state after round 3, W3 left out of a and e
    __m128i mid0, mid1;    // the midstate as ABEF and CDGH
    __m128i w0;            // W0..W2, lane 3 for the nonce word
};

inline ShaPrep shaPrep(const ScanWork& work) {
    const ScanPrep p = makePrep(work);
    ShaPrep s;
    s.abef4 = words(p.s4[5], p.s4[4], p.s4[1], p.s4[0]);
    s.cdgh4 = words(p.s4[7], p.s4[6], p.s4[3], p.s4[2]);
    s.mid0 = words(p.mid[5], p.mid[4], p.mid[1], p.mid[0]);
    s.mid1 = words(p.mid[7], p.mid[6], p.mid[3], p.mid[2]);
    s.w0 = words(p.tail[0], p.tail[1], p.tail[2], 0);
    return s;
}

// K nonces hashed side by side, in 31 steps that can be spread between
// other work: start, step<0> .. step<30>, then word7 holds the results
// (word 7 of the final state, before the byte swap). Each step is four
// rounds, two sha256rnds2, except step 15, which only turns the first
// digest into the second hash's message and does that hash's round 0 as
// two additions: 60 sha256rnds2 per nonce in all.
//
// Ahead 0 is the plain form. Ahead 1..3 schedules each message vector
// that many steps before the rounds that read it (aheadStep): on a core
// whose out-of-order window holds only a step or two of the streams, the
// plain form's rounds wait at each step for their words, at the end of a
// chain of shuffle, addition and sha256msg2 (3 cycles); scheduled early,
// the chain runs while the rounds before are still going.
template <int K, int Ahead = 0>
struct ShaStreams : InterleavedSteps<ShaStreams<K, Ahead>> {
    static_assert(Ahead >= 0 && Ahead <= 3);
    static constexpr int kAhead = Ahead;
    static constexpr uint32_t kNonces = K;
    const ShaPrep& p;
    __m128i abef[K], cdgh[K], m0[K], m1[K], m2[K], m3[K];
    uint32_t word7[K];
    // Of the header block, for the Ahead form: sigma1(W14..17), and
    // msg1(W12..15, W16..19).
    __m128i sigma1W14, msg1W12;

    explicit ShaStreams(const ShaPrep& prep) : p(prep) {
        if constexpr (kAhead > 0) {
            alignas(16) uint32_t w[4];  // W0..W2
            _mm_store_si128(reinterpret_cast<__m128i*>(w), prep.w0);
            // W16 and W17, W9, W10 and W14 being zero and W15 640.
            const uint32_t w16 = w[0] + smallSigma0(w[1]);
            const uint32_t w17 = w[1] + smallSigma0(w[2]) + smallSigma1(640);
            sigma1W14 = words(smallSigma1(0), smallSigma1(640), smallSigma1(w16), smallSigma1(w17));
            msg1W12 =
                words(smallSigma0(0), smallSigma0(0), smallSigma0(640), 640 + smallSigma0(w16));
        }
    }

    // w3: the nonce words in the big-endian order SHA-256 reads them.
    VELK_SCAN_INLINE void start(const uint32_t* w3) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) {
            const __m128i n = _mm_set1_epi32(static_cast<int>(w3[s]));
            // Round 3 added W3 to a and e only (lanes 3 and 1 of ABEF).
            abef[s] = _mm_add_epi32(p.abef4, _mm_blend_epi16(_mm_setzero_si128(), n, 0xCC));
            cdgh[s] = p.cdgh4;
            m0[s] = _mm_blend_epi16(p.w0, n, 0xC0);
            m1[s] = words(0x80000000u, 0, 0, 0);
            m2[s] = _mm_setzero_si128();
            m3[s] = words(0, 0, 0, 640);
        }
    }

    VELK_SCAN_INLINE void constantRounds(__m128i kw) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) rounds4(abef[s], cdgh[s], kw);
    }

    VELK_SCAN_INLINE void scheduledRounds(int r) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) {
            const __m128i next = nextWords(m0[s], m1[s], m2[s], m3[s]);
            m0[s] = m1[s];
            m1[s] = m2[s];
            m2[s] = m3[s];
            m3[s] = next;
            rounds4(abef[s], cdgh[s], _mm_add_epi32(next, k4(r)));
        }
    }

    // Rounds 4t+1 .. 4t+4 of the second hash (t = r / 4 >= 3): W[4t+4..4t+7]
    // is scheduled one step ahead of the aligned form.
    VELK_SCAN_INLINE void shiftedRounds(int r) {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) {
            const __m128i next = nextWords(m0[s], m1[s], m2[s], m3[s]);
            const __m128i wk = _mm_add_epi32(_mm_alignr_epi8(next, m3[s], 4), k4s(r));
            m0[s] = m1[s];
            m1[s] = m2[s];
            m2[s] = m3[s];
            m3[s] = next;
            rounds4(abef[s], cdgh[s], wk);
        }
    }

    // Stream s's next message vector, the four before it moved along:
    // msg2(msg1(m0, m1) + alignr(m3, m2, 4), m3), less the parts known
    // before the nonce. T is the step whose rounds read the vector (the
    // Ahead form makes it at step T - kAhead):
    // - T 3 (W16..19): alignr brings in W9..12, zero, and the sigma1
    //   terms msg2 would add are the batch's sigma1(W14..17): an
    //   addition instead of a sha256msg2, which costs the vector pipes
    //   about four additions' worth on Zen 3;
    // - T 6 (W28..31): msg1 reads W12..16 only, a batch constant;
    // - T 20 (the second hash's W17..20): alignr brings in W10..13, zero;
    // - T 22 (W25..28): msg1 reads W9..13, all zero.
    template <int T>
    VELK_SCAN_INLINE void schedule(int s) {
        __m128i t;
        if constexpr (T == 6)
            t = msg1W12;
        else if constexpr (T != 22)
            t = _mm_sha256msg1_epu32(m0[s], m1[s]);
        if constexpr (T == 22)
            t = _mm_alignr_epi8(m3[s], m2[s], 4);
        else if constexpr (T != 3 && T != 20)
            t = _mm_add_epi32(t, _mm_alignr_epi8(m3[s], m2[s], 4));
        __m128i next;
        if constexpr (T == 3)
            next = _mm_add_epi32(t, sigma1W14);
        else
            next = _mm_sha256msg2_epu32(t, m3[s]);
        m0[s] = m1[s];
        m1[s] = m2[s];
        m2[s] = m3[s];
        m3[s] = next;
    }

    // Step 15 of the Ahead form. Its message vectors then hold W[1..16],
    // the words of the second hash's rounds 1..16 (the plain form's hold
    // W[0..15], as the first hash had them), so that each vector the
    // schedule makes is the words of one step, where the plain form's
    // rounds take theirs from two; W16 = W0 + sigma0(W1) (W9 and W14 are
    // zero) is lane 0 of a sha256msg1. Two shuffles fewer than the plain
    // form's step 15, and an AND where that blends.
    VELK_SCAN_INLINE void aheadDigest() {
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) {
            const __m128i r = _mm_add_epi32(abef[s], p.mid0);  // lanes 0..3: F E B A
            const __m128i q = _mm_add_epi32(cdgh[s], p.mid1);  // H G D C
            const __m128 rf = _mm_castsi128_ps(r), qf = _mm_castsi128_ps(q);
            const __m128i beCd = _mm_castps_si128(_mm_shuffle_ps(rf, qf, 0xB6));  // B E C D
            const __m128i ffGh = _mm_castps_si128(_mm_shuffle_ps(rf, qf, 0x10));  // F F G H
            const __m128i abEf = _mm_shuffle_epi32(r, 0x1B);                      // A B E F
            m0[s] = _mm_shuffle_epi32(beCd, 0x78);                                // W1..4
            m1[s] = _mm_alignr_epi8(words(0x80000000u, 0, 0, 0), ffGh, 4);        // W5..8
            m2[s] = _mm_setzero_si128();                                          // W9..12
            m3[s] = _mm_alignr_epi8(_mm_sha256msg1_epu32(abEf, abEf), words(0, 0, 0, 256), 4);
            const __m128i w0 = _mm_shuffle_epi32(r, 0xFF);
            abef[s] = _mm_add_epi32(words(kInitialState[4], kE1, kInitialState[0], kA1),
                                    _mm_and_si128(w0, words(0, ~0u, 0, ~0u)));
            cdgh[s] = words(kInitialState[6], kInitialState[5], kInitialState[2], kInitialState[1]);
        }
    }

    // Whether step s of the Ahead form schedules a message vector: the
    // words of step s + kAhead, if that step's come from the schedule.
    static constexpr bool schedulesAt(int s) {
        const int t = s + kAhead;
        return (t >= 3 && t <= 14) || (s >= 16 && t >= 20 && t <= 30);
    }
    static constexpr int schedulesIn(int from, int to) {
        int n = 0;
        for (int s = from; s <= to; ++s) n += schedulesAt(s) ? 1 : 0;
        return n;
    }
    // Which of m0..m3 holds the words of step S's rounds (3 .. 14, 16,
    // 17, 19 .. 30): the vector made at step S - kAhead, or by the
    // digest in m0, m1 or m3, moved down by each schedule since. A kAhead
    // of at most 3 keeps it among the four: no register more.
    static constexpr int wordsAt(int S) {
        if (S == 16) return 0 - schedulesIn(16, S);
        if (S == 17) return 1 - schedulesIn(16, S);
        if (S == 19) return 3 - schedulesIn(16, S);
        return 3 - schedulesIn(S - kAhead + 1, S);
    }

    template <int S>
    VELK_SCAN_INLINE void aheadStep() {
        constexpr bool kConstant = S <= 2 || S == 18;  // W4..15, W9..12 of the second
        static_assert(kConstant || (wordsAt(S) >= 0 && wordsAt(S) <= 3));
#pragma GCC unroll 8
        for (int s = 0; s < K; ++s) {
            if constexpr (schedulesAt(S)) schedule<S + kAhead>(s);
            const __m128i* const m[4] = {&m0[s], &m1[s], &m2[s], &m3[s]};
            __m128i wk;
            if constexpr (S == 0)
                wk = _mm_add_epi32(words(0x80000000u, 0, 0, 0), k4(4));
            else if constexpr (S == 1)
                wk = k4(8);
            else if constexpr (S == 2)
                wk = _mm_add_epi32(words(0, 0, 0, 640), k4(12));
            else if constexpr (S == 18)
                wk = k4s(8);
            else if constexpr (S < 15)
                wk = _mm_add_epi32(*m[wordsAt(S)], k4(4 + 4 * S));
            else
                wk = _mm_add_epi32(*m[wordsAt(S)], k4s(4 * (S - 16)));
            if constexpr (S < 30) {
                rounds4(abef[s], cdgh[s], wk);
            } else {
                // As in the plain form's last step.
                cdgh[s] = _mm_sha256rnds2_epu32(cdgh[s], abef[s], wk);
                const __m128i e =
                    _mm_sha256rnds2_epu32(abef[s], cdgh[s], _mm_shuffle_epi32(wk, 0x0E));
                word7[s] = static_cast<uint32_t>(_mm_extract_epi32(e, 1)) + kInitialState[7];
            }
        }
    }

    template <int S>
    VELK_SCAN_INLINE void step() {
        if constexpr (kAhead > 0) {
            if constexpr (S == 15)
                aheadDigest();
            else
                aheadStep<S>();
        } else if constexpr (S == 0) {
            // Rounds 4..15 of the header's second block: padding words only.
            constantRounds(_mm_add_epi32(words(0x80000000u, 0, 0, 0), k4(4)));
        } else if constexpr (S == 1) {
            constantRounds(k4(8));
        } else if constexpr (S == 2) {
            constantRounds(_mm_add_epi32(words(0, 0, 0, 640), k4(12)));
        } else if constexpr (S < 15) {
            scheduledRounds(4 + 4 * S);
        } else if constexpr (S == 15) {
            // The first digest becomes message words 0..7 of the second
            // hash, whose round 0 starts from the fixed initial state and
            // so is two additions: a = W0 + kA1, e = W0 + kE1.
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s) {
                const __m128i x = _mm_shuffle_epi32(_mm_add_epi32(abef[s], p.mid0), 0x1B);  // ABEF
                const __m128i y = _mm_shuffle_epi32(_mm_add_epi32(cdgh[s], p.mid1), 0xB1);  // GHCD
                m0[s] = _mm_blend_epi16(x, y, 0xF0);                                        // ABCD
                m1[s] = _mm_alignr_epi8(y, x, 8);                                           // EFGH
                m2[s] = words(0x80000000u, 0, 0, 0);
                m3[s] = words(0, 0, 0, 256);
                const __m128i w0 = _mm_shuffle_epi32(m0[s], 0x00);
                abef[s] = _mm_add_epi32(words(kInitialState[4], kE1, kInitialState[0], kA1),
                                        _mm_blend_epi16(_mm_setzero_si128(), w0, 0xCC));
                cdgh[s] =
                    words(kInitialState[6], kInitialState[5], kInitialState[2], kInitialState[1]);
            }
        } else if constexpr (S == 16) {
            // From here the rounds go in pairs 1-2, 3-4, ..., 59-60: step
            // S does rounds 4t+1 .. 4t+4 for t = S - 16, whose words are
            // W[4t+1..4t+4], the top three of one message vector and the
            // bottom one of the next.
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s)
                rounds4(abef[s], cdgh[s], _mm_add_epi32(_mm_alignr_epi8(m1[s], m0[s], 4), k4s(0)));
        } else if constexpr (S == 17) {
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s)
                rounds4(abef[s], cdgh[s], _mm_add_epi32(_mm_alignr_epi8(m2[s], m1[s], 4), k4s(4)));
        } else if constexpr (S == 18) {
            constantRounds(_mm_add_epi32(words(0, 0, 0, 0), k4s(8)));
        } else if constexpr (S < 30) {
            shiftedRounds(4 * (S - 16));
        } else {
            // Rounds 57..60. Word 7 of the final state is kInitialState[7]
            // plus e after round 60 (rounds 61..63 only move it along to h);
            // the second sha256rnds2 leaves that e in lane 1 of ABEF.
#pragma GCC unroll 8
            for (int s = 0; s < K; ++s) {
                const __m128i next = nextWords(m0[s], m1[s], m2[s], m3[s]);
                const __m128i wk = _mm_add_epi32(_mm_alignr_epi8(next, m3[s], 4), k4s(56));
                cdgh[s] = _mm_sha256rnds2_epu32(cdgh[s], abef[s], wk);
                const __m128i e =
                    _mm_sha256rnds2_epu32(abef[s], cdgh[s], _mm_shuffle_epi32(wk, 0x0E));
                word7[s] = static_cast<uint32_t>(_mm_extract_epi32(e, 1)) + kInitialState[7];
            }
        }
    }

    VELK_SCAN_INLINE void pin() {
        VELK_PIN_STREAMS("+x", abef, cdgh, K);
    }
};

}  // namespace
}  // namespace chain::sha256::detail
