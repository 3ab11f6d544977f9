// The SHA-extensions nonce-scan kernel. One sha256rnds2 instruction does
// two rounds, but each must wait for the one before it, while the unit
// could start the next one earlier, so a single hash leaves the unit idle
// much of the time. Several nonces are
// hashed side by side, their steps interleaved; the start-up trial
// (trial.h) picks the count the miner uses. Five streams no longer fit the sixteen registers,
// but the spills go to the load and store units, which the SHA unit does
// not wait for.
#include "chain/sha256/engine/sha_streams.h"

#include "chain/sha256/engine/lanes.h"
#include "chain/sha256/engine/sha_side.h"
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
typedef uint32_t V4 __attribute__((vector_size(16)));

// Four lanes of 32 bits in a 128-bit register, for the VEX forms: beside
// the legacy SHA instructions, VEX-128 code leaves no upper half dirty.
struct Vex128Ops : ShiftRotateLanes<V4, 4> {
    static VELK_SCAN_INLINE V laneIndex() { return V{0, 1, 2, 3}; }
    static VELK_SCAN_INLINE V bswap(V x) {
        const __m128i order = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        return (V)_mm_shuffle_epi8((__m128i)x, order);
    }
    static VELK_SCAN_INLINE uint64_t atMost(V x, uint32_t limit) {
        const __m128i lim = _mm_set1_epi32(static_cast<int>(limit));
        const __m128i le = _mm_cmpeq_epi32(_mm_max_epu32((__m128i)x, lim), lim);
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(le)));
    }
};
}  // namespace

// K SHA streams (words a step ahead, VEX encoding) in 16 / B passes a
// step beside one side group, a scalar nonce or four VEX-128 lanes, that
// runs B blocks of eight rounds a pass (sha_side.h).
template <class Ops, int K, int B>
__attribute__((target("avx,bmi,bmi2"))) size_t scanShaSide(const ScanWork& work, uint32_t first,
                                                           uint32_t count, uint32_t hiLimit,
                                                           uint32_t* found) {
    const ScanPrep p = makePrep(work);
    const ShaPrep sp = shaPrep(work);
    return scanShaSideStep<Ops, K, B, 1>(p, sp, first, count, hiLimit, found);
}

namespace {
template <class Ops, int K, int B>
constexpr uint32_t kSideStep = ShaSideStep<Ops, K, B, 1>::kNonces;
template <int N>
constexpr uint32_t kStep = ShaStreams<N>::kNonces;

// Steps of 3, 5 or 6 nonces leave a batch's last nonces to two streams,
// whose steps divide it.
template <int N, int Ahead = 0>
constexpr FormScan kShani = inWholeSteps<kStep<N>, scanShani<N, Ahead>, scanShani<2>>();
template <int N, int Ahead>
constexpr FormScan kShaniVex = inWholeSteps<kStep<N>, scanShaniVex<N, Ahead>, scanShani<2>>();
// A side step's rest goes to its four streams, and theirs to two.
template <class Ops, int B>
constexpr FormScan kShaSide =
    inWholeSteps<kSideStep<Ops, 4, B>, scanShaSide<Ops, 4, B>,
                 scanWholeSteps<kStep<4>, scanShaniVex<4, 1>, scanShani<2>>>();

// The first is the one the family is known for (see registry.cpp).
constexpr Kernel kForms[] = {
    form("shani5", "SHA extensions, 5 nonces interleaved", kShani<5>, kCapShaExt | kCapSse41,
         kStep<5>),
    form("shani1", "SHA extensions, one nonce at a time", kShani<1>, kCapShaExt | kCapSse41,
         kStep<1>),
    form("shani2", "SHA extensions, 2 nonces interleaved", kShani<2>, kCapShaExt | kCapSse41,
         kStep<2>),
    form("shani3", "SHA extensions, 3 nonces interleaved", kShani<3>, kCapShaExt | kCapSse41,
         kStep<3>),
    form("shani4", "SHA extensions, 4 nonces interleaved", kShani<4>, kCapShaExt | kCapSse41,
         kStep<4>),
    form("shani6", "SHA extensions, 6 nonces interleaved", kShani<6>, kCapShaExt | kCapSse41,
         kStep<6>),
    // Ranked by their speed on Zen 3 (the trial keeps an earlier form
    // unless a later one is faster by more than its margin).
    form("shani5va", "SHA extensions, 5 nonces, words a step ahead, VEX encoding", kShaniVex<5, 1>,
         kCapShaExt | kCapSse41 | kCapAvx, kStep<5>),
    form("shani4va", "SHA extensions, 4 nonces, words a step ahead, VEX encoding", kShaniVex<4, 1>,
         kCapShaExt | kCapSse41 | kCapAvx, kStep<4>),
    form("shani3va2", "SHA extensions, 3 nonces, words two steps ahead, VEX encoding",
         kShaniVex<3, 2>, kCapShaExt | kCapSse41 | kCapAvx, kStep<3>),
    form("shani5a", "SHA extensions, 5 nonces, words scheduled a step ahead", kShani<5, 1>,
         kCapShaExt | kCapSse41, kStep<5>),
    form("shani4a", "SHA extensions, 4 nonces, words scheduled a step ahead", kShani<4, 1>,
         kCapShaExt | kCapSse41, kStep<4>),
    form("shani3a2", "SHA extensions, 3 nonces, words scheduled two steps ahead", kShani<3, 2>,
         kCapShaExt | kCapSse41, kStep<3>),
    // Where the SHA unit, not the vector pipes, bounds the streams, a side
    // group can use what they leave idle; on Zen 3 they lose (the pipes are
    // the bound there).
    form("shani4vap16s",
         "4 SHA streams (VEX, words ahead), 16 passes a step beside one scalar nonce",
         kShaSide<ScalarOps, 1>, kCapShaExt | kCapSse41 | kCapAvx | kCapBmi2,
         kSideStep<ScalarOps, 4, 1>),
    form("shani4vap16v",
         "4 SHA streams (VEX, words ahead), 16 passes a step beside 4 VEX-128 lanes",
         kShaSide<Vex128Ops, 1>, kCapShaExt | kCapSse41 | kCapAvx | kCapBmi2,
         kSideStep<Vex128Ops, 4, 1>),
    form("shani4vap8v", "4 SHA streams (VEX, words ahead), 8 passes a step beside 4 VEX-128 lanes",
         kShaSide<Vex128Ops, 2>, kCapShaExt | kCapSse41 | kCapAvx | kCapBmi2,
         kSideStep<Vex128Ops, 4, 2>),
};
}  // namespace

VELK_EXPORT_FAMILY("shani", kForms);

}  // namespace chain::sha256::detail
