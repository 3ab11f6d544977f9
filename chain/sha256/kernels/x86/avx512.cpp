// The AVX-512 nonce-scan kernels: sixteen nonces at a time, one per 32-bit
// lane of a 512-bit register, or two such groups interleaved operation by
// operation (32 nonces per step), which keeps more of the core's vector
// units busy.
#include "chain/sha256/kernels/x86/avx512_ops.h"

#include "chain/sha256/engine/lanes.h"
#include "chain/sha256/kernels/forms.h"

namespace chain::sha256::detail {

size_t scanAvx512x2(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                    uint32_t* found) {
    return scanLanes<Avx512x2Ops>(work, first, count, hiLimit, found);
}

size_t scanAvx512x1(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                    uint32_t* found) {
    return scanLanes<Avx512Ops>(work, first, count, hiLimit, found);
}

namespace {
// Each with the processor it wins on (docs/performance.md).
constexpr Kernel kForms[] = {
    // Intel Xeon (Golden Cove class): the fastest form, the trial's choice
    // in 26 of 26 start-ups (96 cycles a nonce, at 96% of its port bound).
    form("avx512x2", "two interleaved groups of 16 AVX-512 lanes", scanAvx512x2, kCapAvx512,
         Avx512x2Ops::kLanes),
    // Intel Xeon: the fastest form in one of three runs (95 cycles a nonce
    // at best); also the rest form of the rolled forms.
    form("avx512x1", "one group of 16 AVX-512 lanes", scanAvx512x1, kCapAvx512, Avx512Ops::kLanes),
};
}  // namespace

VELK_EXPORT_FAMILY("avx512", kForms);

}  // namespace chain::sha256::detail
