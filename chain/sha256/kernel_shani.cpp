// The SHA-extensions nonce-scan kernel. One sha256rnds2 instruction does
// two rounds, but each must wait for the one before it, so a single hash
// leaves the unit idle most of the time: several nonces are hashed side by
// side, their instructions interleaved, to keep it busy.
//
// Register layout of the extensions: the state is held as ABEF (A in the
// top lane, F in lane 0) and CDGH; message vectors hold W[i..i+3] with W[i]
// in lane 0.
#include "chain/sha256/scan_core.h"

#if defined(__SHA__) && defined(__SSE4_1__)
#include <immintrin.h>

namespace chain::sha256::detail {
namespace {

alignas(16) constexpr uint32_t kKAligned[64] = {
    kK[0],  kK[1],  kK[2],  kK[3],  kK[4],  kK[5],  kK[6],  kK[7],  kK[8],  kK[9],  kK[10],
    kK[11], kK[12], kK[13], kK[14], kK[15], kK[16], kK[17], kK[18], kK[19], kK[20], kK[21],
    kK[22], kK[23], kK[24], kK[25], kK[26], kK[27], kK[28], kK[29], kK[30], kK[31], kK[32],
    kK[33], kK[34], kK[35], kK[36], kK[37], kK[38], kK[39], kK[40], kK[41], kK[42], kK[43],
    kK[44], kK[45], kK[46], kK[47], kK[48], kK[49], kK[50], kK[51], kK[52], kK[53], kK[54],
    kK[55], kK[56], kK[57], kK[58], kK[59], kK[60], kK[61], kK[62], kK[63]};

VELK_SCAN_INLINE __m128i k4(int i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(kKAligned + i));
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

ShaPrep shaPrep(const ScanWork& work) {
    const ScanPrep p = makePrep(work);
    ShaPrep s;
    s.abef4 = words(p.s4[5], p.s4[4], p.s4[1], p.s4[0]);
    s.cdgh4 = words(p.s4[7], p.s4[6], p.s4[3], p.s4[2]);
    s.mid0 = words(p.mid[5], p.mid[4], p.mid[1], p.mid[0]);
    s.mid1 = words(p.mid[7], p.mid[6], p.mid[3], p.mid[2]);
    s.w0 = words(p.tail[0], p.tail[1], p.tail[2], 0);
    return s;
}

// Word 7 of the final state of N nonce words w3 (big-endian order) hashed
// side by side.
template <int N>
VELK_SCAN_INLINE void hashN(const ShaPrep& p, const uint32_t* w3, uint32_t* word7) {
    __m128i abef[N], cdgh[N], m0[N], m1[N], m2[N], m3[N];
    const __m128i w4 = words(0x80000000u, 0, 0, 0);
    const __m128i w8 = _mm_setzero_si128();
    const __m128i w12 = words(0, 0, 0, 640);
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) {
        const __m128i n = _mm_set1_epi32(static_cast<int>(w3[s]));
        // Round 3 added W3 to a and e only (lanes 3 and 1 of ABEF).
        abef[s] = _mm_add_epi32(p.abef4, _mm_blend_epi16(_mm_setzero_si128(), n, 0xCC));
        cdgh[s] = p.cdgh4;
        m0[s] = _mm_blend_epi16(p.w0, n, 0xC0);
        m1[s] = w4;
        m2[s] = w8;
        m3[s] = w12;
    }
    // Rounds 4..15: all message words are padding constants.
    const __m128i kw4 = _mm_add_epi32(w4, k4(4));
    const __m128i kw8 = k4(8);
    const __m128i kw12 = _mm_add_epi32(w12, k4(12));
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) rounds4(abef[s], cdgh[s], kw4);
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) rounds4(abef[s], cdgh[s], kw8);
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) rounds4(abef[s], cdgh[s], kw12);
#pragma GCC unroll 12
    for (int r = 16; r < 64; r += 4) {
#pragma GCC unroll 4
        for (int s = 0; s < N; ++s) {
            const __m128i next = nextWords(m0[s], m1[s], m2[s], m3[s]);
            m0[s] = m1[s];
            m1[s] = m2[s];
            m2[s] = m3[s];
            m3[s] = next;
            rounds4(abef[s], cdgh[s], _mm_add_epi32(next, k4(r)));
        }
    }

    // The first digest, as message words 0..7 of the second hash.
    const __m128i iv0 = words(kIV[5], kIV[4], kIV[1], kIV[0]);
    const __m128i iv1 = words(kIV[7], kIV[6], kIV[3], kIV[2]);
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) {
        const __m128i x = _mm_shuffle_epi32(_mm_add_epi32(abef[s], p.mid0), 0x1B);  // A B E F
        const __m128i y = _mm_shuffle_epi32(_mm_add_epi32(cdgh[s], p.mid1), 0xB1);  // G H C D
        m0[s] = _mm_blend_epi16(x, y, 0xF0);                                        // A B C D
        m1[s] = _mm_alignr_epi8(y, x, 8);                                           // E F G H
        m2[s] = words(0x80000000u, 0, 0, 0);
        m3[s] = words(0, 0, 0, 256);
        abef[s] = iv0;
        cdgh[s] = iv1;
    }
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) rounds4(abef[s], cdgh[s], _mm_add_epi32(m0[s], k4(0)));
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) rounds4(abef[s], cdgh[s], _mm_add_epi32(m1[s], k4(4)));
    const __m128i kw8b = _mm_add_epi32(m2[0], k4(8));
    const __m128i kw12b = _mm_add_epi32(m3[0], k4(12));
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) rounds4(abef[s], cdgh[s], kw8b);
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) rounds4(abef[s], cdgh[s], kw12b);
#pragma GCC unroll 11
    for (int r = 16; r < 60; r += 4) {
#pragma GCC unroll 4
        for (int s = 0; s < N; ++s) {
            const __m128i next = nextWords(m0[s], m1[s], m2[s], m3[s]);
            m0[s] = m1[s];
            m1[s] = m2[s];
            m2[s] = m3[s];
            m3[s] = next;
            rounds4(abef[s], cdgh[s], _mm_add_epi32(next, k4(r)));
        }
    }
    // Rounds 60 and 61 give F = e after round 60 = the final h before the
    // feed-forward; rounds 62 and 63 cannot change it.
#pragma GCC unroll 4
    for (int s = 0; s < N; ++s) {
        const __m128i next = nextWords(m0[s], m1[s], m2[s], m3[s]);
        const __m128i f = _mm_sha256rnds2_epu32(cdgh[s], abef[s], _mm_add_epi32(next, k4(60)));
        word7[s] = static_cast<uint32_t>(_mm_cvtsi128_si32(f)) + kIV[7];
    }
}

template <int N>
size_t scanShani(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found) {
    const ShaPrep p = shaPrep(work);
    const uint64_t end = uint64_t{first} + count;
    size_t n = 0;
    for (uint64_t base = first; base < end; base += N) {
        uint32_t w3[N], word7[N];
        for (int s = 0; s < N; ++s) w3[s] = __builtin_bswap32(static_cast<uint32_t>(base) + s);
        hashN<N>(p, w3, word7);
        const uint64_t lanes = end - base < N ? end - base : N;
        for (uint64_t s = 0; s < lanes; ++s)
            if (__builtin_bswap32(word7[s]) <= hiLimit) [[unlikely]]
                found[n++] = static_cast<uint32_t>(base + s);
    }
    return n;
}

}  // namespace

ScanFn shaniScanFnWays(int ways) {
    switch (ways) {
        case 1:
            return scanShani<1>;
        case 2:
            return scanShani<2>;
        case 3:
            return scanShani<3>;
        case 4:
            return scanShani<4>;
        default:
            return nullptr;
    }
}

ScanFn shaniScanFn() {
    return scanShani<3>;
}

}  // namespace chain::sha256::detail

#else

namespace chain::sha256::detail {
ScanFn shaniScanFnWays(int) {
    return nullptr;
}
ScanFn shaniScanFn() {
    return nullptr;
}
}  // namespace chain::sha256::detail

#endif
