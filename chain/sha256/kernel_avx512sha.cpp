// AVX-512 lanes and SHA-extension streams in one loop. The vector rounds
// keep the integer vector units busy while the SHA unit, which the
// vector code never uses, sits idle; here each step of the lanes carries
// a few more nonces hashed by sha256rnds2, their four-round steps spread
// evenly between the vector rounds so both kinds run at once.
#include "chain/sha256/kernel_avx512.h"
#include "chain/sha256/kernel_parts.h"
#include "chain/sha256/kernel_shani.h"
#include "chain/sha256/scan_core.h"

namespace chain::sha256::detail {

template <int K>
size_t scanAvx512Sha(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                     uint32_t* found) {
    using Ops = Avx512Ops;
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

// The stream counts velk-bench --variants compares (each instantiation
// costs compile time, so only the competitive ones are kept); with four,
// the SHA state no longer fits the sixteen registers the SHA instructions
// can use.
template size_t scanAvx512Sha<2>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);
template size_t scanAvx512Sha<3>(const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*);

}  // namespace chain::sha256::detail
