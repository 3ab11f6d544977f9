// AVX-512 lane operations shared by the kernels that use them (the avx512
// kernel and the one that runs SHA streams beside its vector lanes).
// Included only by translation units built with -mavx512f.
//
// The three-input functions of SHA-256 (the sigma XORs, choose, majority)
// are one ternary-logic instruction each, and rotations are single
// instructions.
#pragma once

#include <immintrin.h>

#include "chain/sha256/engine/lanes.h"

namespace chain::sha256::detail {
namespace {

typedef uint32_t V16 __attribute__((vector_size(64)));

// Truth tables of _mm512_ternarylogic_epi32 for inputs (a, b, c).
constexpr int kXor3 = 0x96;
constexpr int kChoose = 0xCA;  // a ? b : c
constexpr int kMajority = 0xE8;

struct Avx512Ops {
    using V = V16;
    static constexpr uint32_t kLanes = 16;

    static VELK_SCAN_INLINE V set1(uint32_t x) { return V{} + x; }
    static VELK_SCAN_INLINE V laneIndex() {
        return V{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    }
    template <int N>
    static VELK_SCAN_INLINE __m512i ror(V x) {
        // The compiler makes this one rotate instruction (vprord); the
        // rotate intrinsic trips a false uninitialised-value warning in GCC 12.
        return (__m512i)((x >> N) | (x << (32 - N)));
    }
    template <int Imm>
    static VELK_SCAN_INLINE V tern(__m512i a, __m512i b, __m512i c) {
        return (V)_mm512_ternarylogic_epi32(a, b, c, Imm);
    }
    static VELK_SCAN_INLINE V add3(V a, V b, V c) { return a + b + c; }
    static VELK_SCAN_INLINE V bigSigma0(V x) {
        return tern<kXor3>(ror<2>(x), ror<13>(x), ror<22>(x));
    }
    static VELK_SCAN_INLINE V bigSigma1(V x) {
        return tern<kXor3>(ror<6>(x), ror<11>(x), ror<25>(x));
    }
    static VELK_SCAN_INLINE V smallSigma0(V x) {
        return tern<kXor3>(ror<7>(x), ror<18>(x), (__m512i)(x >> 3));
    }
    static VELK_SCAN_INLINE V smallSigma1(V x) {
        return tern<kXor3>(ror<17>(x), ror<19>(x), (__m512i)(x >> 10));
    }
    static VELK_SCAN_INLINE V choose(V e, V f, V g) {
        return tern<kChoose>((__m512i)e, (__m512i)f, (__m512i)g);
    }
    static VELK_SCAN_INLINE V majority(V a, V b, V c) {
        return tern<kMajority>((__m512i)a, (__m512i)b, (__m512i)c);
    }
    // Bytes 3 and 1 of the result come from x rotated right by 8, bytes 2
    // and 0 from x rotated left by 8 (AVX512F only; no byte shuffle).
    static VELK_SCAN_INLINE V bswap(V x) {
        return tern<kChoose>(_mm512_set1_epi32(static_cast<int>(0xFF00FF00u)), ror<8>(x),
                             ror<24>(x));
    }
    static VELK_SCAN_INLINE uint64_t atMost(V x, uint32_t limit) {
        return _mm512_cmple_epu32_mask((__m512i)x, _mm512_set1_epi32(static_cast<int>(limit)));
    }
};

// Two 16-lane groups side by side, for 32 nonces per step.
using Avx512x2Ops = GroupOps<Avx512Ops, 2>;

}  // namespace

// One group of 16 lanes (x86/avx512.cpp), which the rolled forms leave
// a batch's last nonces to.
size_t scanAvx512x1(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                    uint32_t* found);

}  // namespace chain::sha256::detail
