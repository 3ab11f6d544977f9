// The SHA-extensions nonce-scan kernel. One sha256rnds2 instruction does
// two rounds, but each must wait for the one before it (4 cycles on the
// AMD Zen 5 we measured, where the unit can start one every 2 cycles), so
// a single hash leaves the unit idle half the time. Several nonces are
// hashed side by side, their steps interleaved: 1 to 6 streams ran at
// 1.06, 1.57, 1.75, 1.96, 2.03 and 2.07 times OpenSSL's single-stream
// speed there on one core. Five is the choice: with both cores busy, six
// streams fell to 1.78 times (five held 2.03). Five streams no longer fit
// the sixteen registers, but the spills go to the load and store units,
// which the SHA unit does not wait for.
#include "chain/sha256/scan_core.h"

#if defined(__SHA__) && defined(__SSE4_1__)
#include "chain/sha256/kernel_shani.h"

namespace chain::sha256::detail {
namespace {

template <int N>
size_t scanShani(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found) {
    const ShaPrep p = shaPrep(work);
    const uint64_t end = uint64_t{first} + count;
    size_t n = 0;
    ShaStreams<N> st(p);
    for (uint64_t base = first; base < end; base += N) {
        uint32_t w3[N];
        for (int s = 0; s < N; ++s) w3[s] = __builtin_bswap32(static_cast<uint32_t>(base) + s);
        st.run(w3);
        const uint64_t lanes = end - base < N ? end - base : N;
        for (uint64_t s = 0; s < lanes; ++s)
            if (__builtin_bswap32(st.word7[s]) <= hiLimit) [[unlikely]]
                found[n++] = static_cast<uint32_t>(base + s);
    }
    return n;
}

}  // namespace

// The SHA-extensions kernel with 1 to 6 nonces interleaved.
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
        case 5:
            return scanShani<5>;
        case 6:
            return scanShani<6>;
        default:
            return nullptr;
    }
}

ScanFn shaniScanFn() {
    return scanShani<5>;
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
