// The SHA-extensions nonce-scan kernel. One sha256rnds2 instruction does
// two rounds, but each must wait for the one before it, while the unit
// could start the next one earlier, so a single hash leaves the unit idle
// much of the time. Several nonces are
// hashed side by side, their steps interleaved; the start-up trial
// (dispatch/trial.h) picks the count the miner uses. Five streams no longer fit the sixteen
// registers, but the spills go to the load and store units, which the SHA unit does not wait for.
#include "chain/sha256/engine/sha_streams.h"

#include "chain/sha256/engine/lanes.h"
#include "chain/sha256/engine/streams.h"
#include "chain/sha256/kernels/forms.h"

namespace chain::sha256::detail {

// Ahead > 0: the Ahead form of ShaStreams (engine/sha_streams.h).
template <int N, int Ahead = 0>
size_t scanShani(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found) {
    const ShaPrep p = shaPrep(work);
    return scanStreams<ShaStreams<N, Ahead>>(p, first, count, hiLimit, found);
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

// Steps of 3, 5 or 6 nonces leave a batch's last nonces to two streams,
// whose steps divide it.
template <int N, int Ahead = 0>
constexpr FormScan kShani = inWholeSteps<kStep<N>, scanShani<N, Ahead>, scanShani<2>>();
template <int N, int Ahead>
constexpr FormScan kShaniVex = inWholeSteps<kStep<N>, scanShaniVex<N, Ahead>, scanShani<2>>();

constexpr Caps kSha = kCapShaExt | kCapSse41;
constexpr Caps kShaVex = kSha | kCapAvx;

// The forms that were the fastest, or within 2% of it, on some processor
// measured (docs/performance.md), each with where; the first is the one
// the family is known for (see registry.cpp), and the rank order breaks
// the trial's near-ties. Which count wins depends on how much of the core
// the schedule's vector work takes beside the SHA unit.
constexpr Kernel kForms[] = {
    // Zen 5 without AVX-512: the trial's choice, 98.2-98.3% of shani6.
    form("shani5", "SHA extensions, 5 nonces interleaved", kShani<5>, kSha, kStep<5>),
    // Intel Xeon (Golden Cove class) without AVX-512: the fastest SHA form
    // (200 cycles a nonce against shani6's 205), where the SHA unit itself
    // is slow and two streams cover its latency. Also the rest form of all
    // the others.
    form("shani2", "SHA extensions, 2 nonces interleaved", kShani<2>, kSha, kStep<2>),
    // Zen 5 without AVX-512: the fastest form (124.2-124.6 cycles a nonce).
    form("shani6", "SHA extensions, 6 nonces interleaved", kShani<6>, kSha, kStep<6>),
    // Zen 3: the fastest form (101.0-101.2 cycles a nonce); ranked by
    // their speed there.
    form("shani5va", "SHA extensions, 5 nonces, words a step ahead, VEX encoding", kShaniVex<5, 1>,
         kShaVex, kStep<5>),
    // Zen 3: within 1.7% of shani5va (2.52-2.53 x ref against 2.55-2.56).
    form("shani4va", "SHA extensions, 4 nonces, words a step ahead, VEX encoding", kShaniVex<4, 1>,
         kShaVex, kStep<4>),
    // Zen 3 as a core with SHA extensions and no AVX (Goldmont, Tremont):
    // the trial's choice; Zen 3 and Zen 5, within 2% of the fastest.
    form("shani5a", "SHA extensions, 5 nonces, words scheduled a step ahead", kShani<5, 1>, kSha,
         kStep<5>),
    // Zen 3 without AVX: 98.7% of shani5a, the trial's choice in 2 of 5.
    form("shani4a", "SHA extensions, 4 nonces, words scheduled a step ahead", kShani<4, 1>, kSha,
         kStep<4>),
};
}  // namespace

VELK_EXPORT_FAMILY("shani", kForms);

}  // namespace chain::sha256::detail
