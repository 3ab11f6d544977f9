// The AVX-512 nonce-scan kernels: sixteen nonces at a time, one per 32-bit
// lane of a 512-bit register, or two such groups interleaved operation by
// operation (32 nonces per step), which keeps more of the core's vector
// units busy.
#include "chain/sha256/scan_core.h"

#if defined(__AVX512F__)
#include "chain/sha256/kernel_avx512.h"

namespace chain::sha256::detail {
namespace {

size_t scanAvx512x2(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                    uint32_t* found) {
    return scanLanes<Avx512x2Ops>(work, first, count, hiLimit, found);
}

size_t scanAvx512(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                  uint32_t* found) {
    return scanLanes<Avx512Ops>(work, first, count, hiLimit, found);
}

}  // namespace

ScanFn avx512ScanFnGroups(int groups) {
    return groups == 1 ? scanAvx512 : groups == 2 ? scanAvx512x2 : nullptr;
}

// Two groups measured about 1.5% faster than one on an AMD Zen 5.
ScanFn avx512ScanFn() {
    return scanAvx512x2;
}

}  // namespace chain::sha256::detail

#else

namespace chain::sha256::detail {
ScanFn avx512ScanFn() {
    return nullptr;
}
ScanFn avx512ScanFnGroups(int) {
    return nullptr;
}
}  // namespace chain::sha256::detail

#endif
