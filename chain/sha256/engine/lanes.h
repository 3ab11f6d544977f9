// The scan loops of the lane kernels (one nonce per lane), and the
// lane-group types that put several groups
// of lanes, of one kind or of two, side by side into one wider Ops type.
//
// Each kernel translation unit is compiled with its own instruction-set
// flags, so everything defined here has internal linkage: an inline function
// shared across those units could be merged by the linker into a copy built
// for an instruction set the CPU lacks.
#pragma once

#include <type_traits>
#include <utility>

#include "chain/sha256/engine/rounds.h"
#include "chain/sha256/engine/scan_loop.h"

namespace chain::sha256::detail {
namespace {

// The candidates among an Ops value's lanes (their top state words, byte
// swapped) go into c from bit `at` on. A base Ops gives them as one 64-bit
// mask (atMost); a lane-group type (hits) adds its parts'.
template <class Ops, uint32_t N>
VELK_SCAN_INLINE void addHits(Candidates<N>& c, uint32_t at, const typename Ops::V& v,
                              uint32_t limit) {
    if constexpr (requires { Ops::kGroup; })
        Ops::hits(c, at, v, limit);
    else
        c.add(at, Ops::atMost(v, limit));
}

// The round functions on 32-bit lanes of a GCC vector type whose ISA has
// no rotate (SSE, AVX, AVX2): a rotate is two shifts and an OR. A kernel
// adds the lane index constant, the byte swap and the comparison in its
// own instructions.
template <class Vec, uint32_t N>
struct ShiftRotateLanes {
    using V = Vec;
    static constexpr uint32_t kLanes = N;
    static constexpr bool kCarryMajority = true;

    static VELK_SCAN_INLINE V set1(uint32_t x) { return V{} + x; }
    template <int R>
    static VELK_SCAN_INLINE V rotr(V x) {
        return (x >> R) | (x << (32 - R));
    }
    static VELK_SCAN_INLINE V add3(V a, V b, V c) { return a + b + c; }
    static VELK_SCAN_INLINE V bigSigma0(V x) { return rotr<2>(x) ^ rotr<13>(x) ^ rotr<22>(x); }
    static VELK_SCAN_INLINE V bigSigma1(V x) { return rotr<6>(x) ^ rotr<11>(x) ^ rotr<25>(x); }
    static VELK_SCAN_INLINE V smallSigma0(V x) { return rotr<7>(x) ^ rotr<18>(x) ^ (x >> 3); }
    static VELK_SCAN_INLINE V smallSigma1(V x) { return rotr<17>(x) ^ rotr<19>(x) ^ (x >> 10); }
    static VELK_SCAN_INLINE V choose(V e, V f, V g) { return g ^ (e & (f ^ g)); }
    static VELK_SCAN_INLINE V majority(V a, V b, V c) { return (a & b) | (c & (a | b)); }
};

// Whether Maj is formed from the carried b ^ c (rounds.h): for a lane
// group, only when every part does.
struct CarryMajority {
    static constexpr bool kCarryMajority = true;
};
struct NoCarryMajority {};
template <class... O>
using MajorityCarry =
    std::conditional_t<(kCarriesMajority<O> && ...), CarryMajority, NoCarryMajority>;

// G groups of an Ops type's lanes that every operation treats alike: G
// times the lanes per step, and G independent chains for the core to
// overlap. The values are O::V for any base Ops: vectors of lanes, or
// uint32_t for scalar streams in general registers.
template <class O, int G>
struct Group {
    typename O::V x[G];
};

#define VELK_EACH(expr)                                                       \
    [&]<int... I>(std::integer_sequence<int, I...>) VELK_SCAN_INLINE_LAMBDA { \
        return Group<O, G>{{(expr)...}};                                      \
    }                                                                         \
    (std::make_integer_sequence<int, G>{})

template <class O, int G>
VELK_SCAN_INLINE Group<O, G> operator+(Group<O, G> a, Group<O, G> b) {
    return VELK_EACH(a.x[I] + b.x[I]);
}
template <class O, int G>
VELK_SCAN_INLINE Group<O, G> operator+(Group<O, G> a, uint32_t b) {
    return VELK_EACH(a.x[I] + b);
}
template <class O, int G>
VELK_SCAN_INLINE Group<O, G> operator+(uint32_t b, Group<O, G> a) {
    return VELK_EACH(a.x[I] + b);
}
template <class O, int G>
VELK_SCAN_INLINE Group<O, G> operator^(Group<O, G> a, Group<O, G> b) {
    return VELK_EACH(a.x[I] ^ b.x[I]);
}
template <class O, int G>
VELK_SCAN_INLINE Group<O, G> operator&(Group<O, G> a, Group<O, G> b) {
    return VELK_EACH(a.x[I] & b.x[I]);
}

template <class O, int G>
struct GroupOps : MajorityCarry<O> {
    using V = Group<O, G>;
    static constexpr bool kGroup = true;
    static constexpr uint32_t kLanes = G * O::kLanes;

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
    template <uint32_t N>
    static VELK_SCAN_INLINE void hits(Candidates<N>& c, uint32_t at, const V& v, uint32_t limit) {
        for (int g = 0; g < G; ++g) addHits<O>(c, at + g * O::kLanes, v.x[g], limit);
    }
};

#undef VELK_EACH

// Lanes of two kinds side by side (vector lanes and scalar streams, say),
// operation by operation, so that the out-of-order window always holds
// work for both kinds of execution unit: A's lanes first, then B's.
template <class A, class B>
struct Mix {
    typename A::V a;
    typename B::V b;
};
template <class A, class B>
VELK_SCAN_INLINE Mix<A, B> operator+(Mix<A, B> x, Mix<A, B> y) {
    return {x.a + y.a, x.b + y.b};
}
template <class A, class B>
VELK_SCAN_INLINE Mix<A, B> operator+(Mix<A, B> x, uint32_t y) {
    return {x.a + y, x.b + y};
}
template <class A, class B>
VELK_SCAN_INLINE Mix<A, B> operator+(uint32_t y, Mix<A, B> x) {
    return {x.a + y, x.b + y};
}
template <class A, class B>
VELK_SCAN_INLINE Mix<A, B> operator^(Mix<A, B> x, Mix<A, B> y) {
    return {x.a ^ y.a, x.b ^ y.b};
}
template <class A, class B>
VELK_SCAN_INLINE Mix<A, B> operator&(Mix<A, B> x, Mix<A, B> y) {
    return {x.a & y.a, x.b & y.b};
}

template <class A, class B>
struct MixOps : MajorityCarry<A, B> {
    using V = Mix<A, B>;
    static constexpr bool kGroup = true;
    static constexpr uint32_t kLanes = A::kLanes + B::kLanes;

    static VELK_SCAN_INLINE V set1(uint32_t v) { return {A::set1(v), B::set1(v)}; }
    static VELK_SCAN_INLINE V laneIndex() { return {A::laneIndex(), B::laneIndex() + A::kLanes}; }
    static VELK_SCAN_INLINE V add3(V x, V y, V z) {
        return {A::add3(x.a, y.a, z.a), B::add3(x.b, y.b, z.b)};
    }
    static VELK_SCAN_INLINE V bigSigma0(V x) { return {A::bigSigma0(x.a), B::bigSigma0(x.b)}; }
    static VELK_SCAN_INLINE V bigSigma1(V x) { return {A::bigSigma1(x.a), B::bigSigma1(x.b)}; }
    static VELK_SCAN_INLINE V smallSigma0(V x) {
        return {A::smallSigma0(x.a), B::smallSigma0(x.b)};
    }
    static VELK_SCAN_INLINE V smallSigma1(V x) {
        return {A::smallSigma1(x.a), B::smallSigma1(x.b)};
    }
    static VELK_SCAN_INLINE V choose(V x, V y, V z) {
        return {A::choose(x.a, y.a, z.a), B::choose(x.b, y.b, z.b)};
    }
    static VELK_SCAN_INLINE V majority(V x, V y, V z) {
        return {A::majority(x.a, y.a, z.a), B::majority(x.b, y.b, z.b)};
    }
    static VELK_SCAN_INLINE V bswap(V x) { return {A::bswap(x.a), B::bswap(x.b)}; }
    template <uint32_t N>
    static VELK_SCAN_INLINE void hits(Candidates<N>& c, uint32_t at, const V& v, uint32_t limit) {
        addHits<A>(c, at, v.a, limit);
        addHits<B>(c, at + A::kLanes, v.b, limit);
    }
};

// The scan loop of a lane kernel: Ops::kLanes nonces per step. Ops
// supplies lane constants, the byte swap and the unsigned "at most"
// comparison.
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
    return scanSteps<kLanes>(first, count, found, [&](uint32_t b) VELK_SCAN_INLINE_LAMBDA {
        const V nonces = laneOffsets + b;
        V word7;
        if constexpr (kCompact)
            word7 = finalWord7Compact<Ops>(p, Ops::bswap(nonces), kv);
        else
            word7 = finalWord7<Ops>(p, Ops::bswap(nonces));
        Candidates<kLanes> c;
        addHits<Ops>(c, 0, Ops::bswap(word7), hiLimit);
        return c;
    });
}

}  // namespace
}  // namespace chain::sha256::detail
