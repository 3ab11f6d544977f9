// The rolled AVX-512 nonce-scan kernels: G groups of 16 lanes (3 or 4)
// interleaved operation by operation, with the rounds run as a loop over
// blocks of eight instead of fully unrolled.
//
// Where the vector operations have a latency of two cycles or more, one
// group of lanes leaves most of the vector pipes idle: each round's
// operations hang off the previous round's a and e. Several groups give
// the core as many independent chains. Unrolled, though, two groups
// already make a step larger than the first-level instruction cache, and
// the core then decodes it from the second level on every step. So the
// step here is the small one of rolled.h.
//
// Two groups are not offered: while a schedule pass runs, the rounds wait
// for it, and with two chains the rounds alone cannot keep the pipes busy
// either; three or four make up for it. Unrolled, three or four groups
// would take several times the first-level instruction cache.
#include "chain/sha256/engine/rolled.h"
#include "chain/sha256/kernels/forms.h"
#include "chain/sha256/kernels/x86/avx512_ops.h"

namespace chain::sha256::detail {
namespace {

// G groups of 16 lanes.
template <int G>
using Rolled = GroupOps<Avx512Ops, G>;

template <int G>
size_t scanAvx512Rolled(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                        uint32_t* found) {
    return scanRolled<Rolled<G>>(work, first, count, hiLimit, found);
}

// Steps of 48 nonces leave a batch's last nonces to one group.
template <int G>
constexpr FormScan kRolled = inWholeSteps<Rolled<G>::kLanes, scanAvx512Rolled<G>, scanAvx512x1>();

// Each with the processor it wins on (docs/performance.md).
constexpr Kernel kForms[] = {
    // Zen 5: the fastest form (57.6-57.8 cycles a nonce, 1.59 x avx512x2).
    form("avx512r3", "3 interleaved groups of 16 AVX-512 lanes, rounds rolled in blocks of 8",
         kRolled<3>, kCapAvx512, Rolled<3>::kLanes),
    // Zen 5: 98.6-99.3% of avx512r3.
    form("avx512r4", "4 interleaved groups of 16 AVX-512 lanes, rounds rolled in blocks of 8",
         kRolled<4>, kCapAvx512, Rolled<4>::kLanes),
};

}  // namespace

VELK_EXPORT_FAMILY("avx512r", kForms);

}  // namespace chain::sha256::detail
