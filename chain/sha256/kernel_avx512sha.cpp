// AVX-512 lanes and SHA-extension streams in one loop. The vector rounds
// keep the integer vector units busy while the SHA unit, which the
// vector code never uses, sits idle; here each step of the lanes carries
// a few more nonces hashed by sha256rnds2, their four-round steps spread
// evenly between the vector rounds so both kinds run at once.
#include "chain/sha256/scan_core.h"

#if defined(__AVX512F__) && defined(__SHA__) && defined(__SSE4_1__)
#include "chain/sha256/kernel_avx512.h"
#include "chain/sha256/kernel_shani.h"

namespace chain::sha256::detail {
namespace {

template <class Ops, int K>
size_t scanHybrid(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                  uint32_t* found) {
    using V = typename Ops::V;
    constexpr uint32_t kLanes = Ops::kLanes;
    constexpr uint32_t kStep = kLanes + K;
    const ScanPrep p = makePrep(work);
    const ShaPrep sp = shaPrep(work);
    const V laneOffsets = Ops::laneIndex();
    const uint64_t end = uint64_t{first} + count;
    ShaStreams<K> streams(sp);
    size_t n = 0;
    for (uint64_t base = first; base < end; base += kStep) {
        const uint32_t b = static_cast<uint32_t>(base);
        uint32_t w3[K];
        for (int s = 0; s < K; ++s) w3[s] = __builtin_bswap32(b + kLanes + s);
        streams.start(w3);
        const V word7 = finalWord7<Ops>(p, Ops::bswap(laneOffsets + b), streams);
        streams.template step<30>();
        uint64_t mask = Ops::atMost(Ops::bswap(word7), hiLimit);
        for (int s = 0; s < K; ++s)
            if (__builtin_bswap32(streams.word7[s]) <= hiLimit) mask |= uint64_t{1} << (kLanes + s);
        if (mask == 0) [[likely]]
            continue;
        if (end - base < kStep) mask &= (uint64_t{1} << (end - base)) - 1;
        while (mask) {
            found[n++] = b + static_cast<uint32_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
        }
    }
    return n;
}

}  // namespace

// The forms compared by velk-bench --variants (each instantiation costs
// compile time, so only the competitive ones are kept).
ScanFn avx512shaScanFnVariant(int groups, int ways) {
    if (groups == 1 && ways == 2) return scanHybrid<Avx512Ops, 2>;
    if (groups == 1 && ways == 3) return scanHybrid<Avx512Ops, 3>;
    return nullptr;
}

// Sixteen lanes and three SHA streams measured best on an AMD Zen 5:
// 3.2 times OpenSSL's single-stream speed against 2.8 for the lanes alone
// and 3.05 with two streams; with four, the SHA state no longer fits the
// sixteen registers the SHA instructions can use.
ScanFn avx512shaScanFn() {
    return scanHybrid<Avx512Ops, 3>;
}

}  // namespace chain::sha256::detail

#else

namespace chain::sha256::detail {
ScanFn avx512shaScanFnVariant(int, int) {
    return nullptr;
}
ScanFn avx512shaScanFn() {
    return nullptr;
}
}  // namespace chain::sha256::detail

#endif
