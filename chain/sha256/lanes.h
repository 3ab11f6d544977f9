// The scan loop of the vector kernels, one nonce per lane, and the pairing
// of two lane groups into one wider Ops type.
//
// Each kernel translation unit is compiled with its own instruction-set
// flags, so everything defined here has internal linkage: an inline function
// shared across those units could be merged by the linker into a copy built
// for an instruction set the CPU lacks.
#pragma once

#include "chain/sha256/rounds.h"

namespace chain::sha256::detail {
namespace {

// The scan loop of a vector kernel: Ops::kLanes nonces per step, lanes
// past the end of the run masked off (their nonces may wrap past
// 0xFFFFFFFF; they are hashed and dropped). Ops supplies lane constants,
// the byte swap and the unsigned "at most" comparison as a bit mask.
template <class Ops, bool kCompact = false>
VELK_SCAN_INLINE size_t scanLanes(const ScanWork& work, uint32_t first, uint32_t count,
                                  uint32_t hiLimit, uint32_t* found) {
    using V = typename Ops::V;
    constexpr uint32_t kLanes = Ops::kLanes;
    const ScanPrep p = makePrep(work);
    V kv[64];
    if constexpr (kCompact)
        for (int i = 0; i < 64; ++i) kv[i] = Ops::set1(kK[i]);
    const V laneOffsets = Ops::laneIndex();
    const uint64_t end = uint64_t{first} + count;
    size_t n = 0;
    for (uint64_t base = first; base < end; base += kLanes) {
        const V nonces = laneOffsets + static_cast<uint32_t>(base);
        V word7;
        if constexpr (kCompact)
            word7 = finalWord7Compact<Ops>(p, Ops::bswap(nonces), kv);
        else
            word7 = finalWord7<Ops>(p, Ops::bswap(nonces));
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

// Two groups of an Ops type side by side, operation by operation: twice the
// lanes per step, and two independent chains for the core to overlap.
template <class V1>
struct LanePair {
    V1 x, y;
};
template <class V1>
VELK_SCAN_INLINE LanePair<V1> operator+(LanePair<V1> a, LanePair<V1> b) {
    return {a.x + b.x, a.y + b.y};
}
template <class V1>
VELK_SCAN_INLINE LanePair<V1> operator+(LanePair<V1> a, uint32_t b) {
    return {a.x + b, a.y + b};
}
template <class V1>
VELK_SCAN_INLINE LanePair<V1> operator+(uint32_t b, LanePair<V1> a) {
    return {a.x + b, a.y + b};
}
template <class V1>
VELK_SCAN_INLINE LanePair<V1> operator^(LanePair<V1> a, LanePair<V1> b) {
    return {a.x ^ b.x, a.y ^ b.y};
}

template <class O>
struct PairOps {
    using V = LanePair<typename O::V>;
    static constexpr uint32_t kLanes = 2 * O::kLanes;
    static VELK_SCAN_INLINE V set1(uint32_t v) { return {O::set1(v), O::set1(v)}; }
    static VELK_SCAN_INLINE V laneIndex() { return {O::laneIndex(), O::laneIndex() + O::kLanes}; }
    static VELK_SCAN_INLINE V add3(V a, V b, V c) {
        return {O::add3(a.x, b.x, c.x), O::add3(a.y, b.y, c.y)};
    }
    static VELK_SCAN_INLINE V bigSigma0(V a) { return {O::bigSigma0(a.x), O::bigSigma0(a.y)}; }
    static VELK_SCAN_INLINE V bigSigma1(V a) { return {O::bigSigma1(a.x), O::bigSigma1(a.y)}; }
    static VELK_SCAN_INLINE V smallSigma0(V a) {
        return {O::smallSigma0(a.x), O::smallSigma0(a.y)};
    }
    static VELK_SCAN_INLINE V smallSigma1(V a) {
        return {O::smallSigma1(a.x), O::smallSigma1(a.y)};
    }
    static VELK_SCAN_INLINE V choose(V a, V b, V c) {
        return {O::choose(a.x, b.x, c.x), O::choose(a.y, b.y, c.y)};
    }
    static VELK_SCAN_INLINE V majority(V a, V b, V c) {
        return {O::majority(a.x, b.x, c.x), O::majority(a.y, b.y, c.y)};
    }
    static VELK_SCAN_INLINE V bswap(V a) { return {O::bswap(a.x), O::bswap(a.y)}; }
    static VELK_SCAN_INLINE uint64_t atMost(V a, uint32_t limit) {
        return O::atMost(a.x, limit) | O::atMost(a.y, limit) << O::kLanes;
    }
};

}  // namespace
}  // namespace chain::sha256::detail
