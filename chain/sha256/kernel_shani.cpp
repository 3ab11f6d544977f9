// The SHA-extensions nonce-scan kernel. One sha256rnds2 instruction does
// two rounds, but each must wait for the one before it, while the unit
// could start the next one earlier, so a single hash leaves the unit idle
// much of the time. Several nonces are
// hashed side by side, their steps interleaved; the start-up trial
// (trial.h) picks the count the miner uses. Five streams no longer fit the sixteen registers,
// but the spills go to the load and store units, which the SHA unit does
// not wait for.
#include "chain/sha256/kernel_shani.h"

#include "chain/sha256/cpu_x86.h"
#include "chain/sha256/forms.h"
#include "chain/sha256/lanes.h"
#include "chain/sha256/sha_scalar.h"
#include "chain/sha256/streams.h"

namespace chain::sha256::detail {

template <int N>
size_t scanShani(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found) {
    const ShaPrep p = shaPrep(work);
    return scanStreams<ShaStreams<N>>(p, first, count, hiLimit, found);
}

// K SHA streams of R nonces each beside G scalar streams in general
// registers: the integer ALUs, which the SHA streams leave idle, hash G
// more nonces per step.
template <int K, int R, int G>
size_t scanShaScalar(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                     uint32_t* found) {
    const ScanPrep p = makePrep(work);
    const ShaPrep sp = shaPrep(work);
    RepeatedStreams<ShaStreams<K>, R> streams(sp);
    return scanLanesWithStreams<GroupOps<ScalarOps, G>>(p, streams, first, count, hiLimit, found);
}

// K SHA streams beside one scalar nonce that advances B blocks of eight
// rounds a pass of the streams (sha_scalar.h): 16 / B passes, K * 16 / B + 1
// nonces a step.
template <int K, int B, int G = 31>
__attribute__((target("bmi,bmi2"), optimize("ira-region=one"))) size_t scanShaScalarRolled(
    const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit, uint32_t* found) {
    const ScanPrep p = makePrep(work);
    const ShaPrep sp = shaPrep(work);
    return scanShaScalarStep<K, B, G>(p, sp, first, count, hiLimit, found);
}

namespace {
template <int N>
constexpr uint32_t kStep = ShaStreams<N>::kNonces;
template <int K, int R, int G>
constexpr uint32_t kMixedStep = K* R + G;

// The first is the one the family is known for (see registry.cpp).
constexpr Kernel kForms[] = {
    form("shani5", "SHA extensions, 5 nonces interleaved", scanShani<5>, supportsShani, kStep<5>),
    form("shani1", "SHA extensions, one nonce at a time", scanShani<1>, supportsShani, kStep<1>),
    form("shani2", "SHA extensions, 2 nonces interleaved", scanShani<2>, supportsShani, kStep<2>),
    form("shani3", "SHA extensions, 3 nonces interleaved", scanShani<3>, supportsShani, kStep<3>),
    form("shani4", "SHA extensions, 4 nonces interleaved", scanShani<4>, supportsShani, kStep<4>),
    form("shani6", "SHA extensions, 6 nonces interleaved", scanShani<6>, supportsShani, kStep<6>),
    form("shani3x3g1", "SHA extensions, 3 streams of 3 nonces each, beside a scalar stream",
         scanShaScalar<3, 3, 1>, supportsShani, kMixedStep<3, 3, 1>),
    form("shani3p16s", "3 SHA streams, 16 passes a step beside one scalar nonce in rolled blocks",
         scanShaScalarRolled<3, 1>, supportsShaniBmi2, ShaScalarStep<3, 1>::kNonces),
    form("shani3p8s", "3 SHA streams, 8 passes a step beside one scalar nonce in rolled blocks",
         scanShaScalarRolled<3, 2>, supportsShaniBmi2, ShaScalarStep<3, 2>::kNonces),
    form("shani4p16s", "4 SHA streams, 16 passes a step beside one scalar nonce in rolled blocks",
         scanShaScalarRolled<4, 1>, supportsShaniBmi2, ShaScalarStep<4, 1>::kNonces),
    form("shani4p8s", "4 SHA streams, 8 passes a step beside one scalar nonce in rolled blocks",
         scanShaScalarRolled<4, 2>, supportsShaniBmi2, ShaScalarStep<4, 2>::kNonces),
};
}  // namespace

VELK_EXPORT_FAMILY("shani", kForms);

}  // namespace chain::sha256::detail
