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
#include "chain/sha256/streams.h"

namespace chain::sha256::detail {

// Ahead > 0: the Ahead form of ShaStreams (kernel_shani.h).
template <int N, int Ahead = 0>
size_t scanShani(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found) {
    const ShaPrep p = shaPrep(work);
    return scanStreams<ShaStreams<N, Ahead>>(p, first, count, hiLimit, found);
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

// The Ahead forms with the vector operations other than the SHA
// instructions in the VEX encoding: three operands, so none of the
// register copies the two-operand legacy encoding needs. The SHA instructions have no VEX form;
// beside VEX-128 code, which leaves no upper halves dirty, they run at full speed, and nothing in
// these functions may use a 256-bit register (checked in the disassembly: a legacy SHA instruction
// beside a dirty upper half costs tens of cycles on Zen 3).
template <int N, int Ahead>
__attribute__((target("avx"))) size_t scanShaniVex(const ScanWork& work, uint32_t first,
                                                   uint32_t count, uint32_t hiLimit,
                                                   uint32_t* found) {
    const ShaPrep p = shaPrep(work);
    return scanStreams<ShaStreams<N, Ahead>>(p, first, count, hiLimit, found);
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
    // Ranked by their speed on Zen 3 (the trial keeps an earlier form
    // unless a later one is faster by more than its margin).
    form("shani5va", "SHA extensions, 5 nonces, words a step ahead, VEX encoding",
         scanShaniVex<5, 1>, supportsShaniAvx, kStep<5>),
    form("shani4va", "SHA extensions, 4 nonces, words a step ahead, VEX encoding",
         scanShaniVex<4, 1>, supportsShaniAvx, kStep<4>),
    form("shani3va2", "SHA extensions, 3 nonces, words two steps ahead, VEX encoding",
         scanShaniVex<3, 2>, supportsShaniAvx, kStep<3>),
    form("shani5a", "SHA extensions, 5 nonces, words scheduled a step ahead", scanShani<5, 1>,
         supportsShani, kStep<5>),
    form("shani4a", "SHA extensions, 4 nonces, words scheduled a step ahead", scanShani<4, 1>,
         supportsShani, kStep<4>),
    form("shani3a2", "SHA extensions, 3 nonces, words scheduled two steps ahead", scanShani<3, 2>,
         supportsShani, kStep<3>),
};
}  // namespace

VELK_EXPORT_FAMILY("shani", kForms);

}  // namespace chain::sha256::detail
