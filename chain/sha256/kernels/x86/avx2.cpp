// The AVX2 nonce-scan kernels: groups of eight nonces, one per 32-bit lane
// of a 256-bit register, on the shared round code of rounds.h, unrolled or
// rolled (rolled.h), the rolled ones also with scalar streams beside the
// lanes in general registers, for the integer ALUs that the lanes leave
// idle.
#include <immintrin.h>

#include "chain/sha256/engine/rolled.h"
#include "chain/sha256/kernels/forms.h"

namespace chain::sha256::detail {
namespace {

typedef uint32_t V8 __attribute__((vector_size(32)));

struct Avx2Ops : ShiftRotateLanes<V8, 8> {
    static VELK_SCAN_INLINE V laneIndex() { return V{0, 1, 2, 3, 4, 5, 6, 7}; }
    static VELK_SCAN_INLINE V bswap(V x) {
        const __m256i order =
            _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                             5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
        return (V)_mm256_shuffle_epi8((__m256i)x, order);
    }
    // Lanes with x <= limit (unsigned), as bits 0..7.
    static VELK_SCAN_INLINE uint64_t atMost(V x, uint32_t limit) {
        const __m256i lim = _mm256_set1_epi32(static_cast<int>(limit));
        const __m256i le = _mm256_cmpeq_epi32(_mm256_max_epu32((__m256i)x, lim), lim);
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(le)));
    }
};

// G groups of 8 lanes.
template <int G>
using Avx2Groups = GroupOps<Avx2Ops, G>;

// G groups of 8 lanes beside S scalar streams in general registers,
// operation by operation: the integer ALUs, which the lanes leave idle,
// hash S more nonces a step.
template <int G, int S>
using Avx2Scalar = MixOps<Avx2Groups<G>, GroupOps<ScalarOps, S>>;

}  // namespace

size_t scanAvx2(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                uint32_t* found) {
    return scanLanes<Avx2Ops, true>(work, first, count, hiLimit, found);
}

// The rolled step (rolled.h). With one group of 8 lanes each round waits
// for the last; three or four give the vector pipes as many chains to
// overlap, and the step stays at 13-19 KiB, where the unrolled one with its
// message schedule inline takes 22 KiB, or 48 KiB with a scalar stream
// beside it (which then ran at 0.6 times avx2x1's rate on a Zen 5).
template <int G>
size_t scanAvx2Rolled(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                      uint32_t* found) {
    return scanRolled<Avx2Groups<G>>(work, first, count, hiLimit, found);
}

// With BMI2 a scalar rotate is one rorx into a fresh register rather than
// a move and a ror; only the forms with scalar streams are built with it,
// so that the others still run where AVX2 comes without it.
template <int G, int S>
__attribute__((target("bmi,bmi2"))) size_t scanAvx2RolledScalar(const ScanWork& work,
                                                                uint32_t first, uint32_t count,
                                                                uint32_t hiLimit, uint32_t* found) {
    return scanRolled<Avx2Scalar<G, S>>(work, first, count, hiLimit, found);
}

namespace {
// Steps of 24 or 33 nonces leave a batch's last nonces to one group.
template <int G>
constexpr FormScan kRolled = inWholeSteps<Avx2Groups<G>::kLanes, scanAvx2Rolled<G>, scanAvx2>();
template <int G, int S>
constexpr FormScan kRolledScalar =
    inWholeSteps<Avx2Scalar<G, S>::kLanes, scanAvx2RolledScalar<G, S>, scanAvx2>();

// Each with the processor it wins on (docs/performance.md), as a CPU
// without AVX-512 or SHA extensions. avx2r3 first: it needs AVX2 alone, so
// the family's name stands for a form every AVX2 CPU runs. scanAvx2, one
// unrolled group, is only their rest form: it lost to both on Zen 3 and
// Zen 5 (97% and 90% of avx2r3).
constexpr Kernel kForms[] = {
    // Zen 3: the fastest form (230.6-230.9 cycles a nonce); Zen 5: 99.3% of
    // avx2r4s1.
    form("avx2r3", "3 interleaved groups of 8 AVX2 lanes, rounds rolled in blocks of 8", kRolled<3>,
         kCapAvx2, Avx2Groups<3>::kLanes),
    // Zen 5: the fastest form (216.0-217.5 cycles a nonce, 0.6-1.3% ahead
    // of avx2r3, so within the trial's margin, where the rank keeps
    // avx2r3). On 2027-01-03 the same binary on the same processor also
    // ran it at 0.41 x ref for a quarter of an hour, while every other form
    // held its rate; the cause was not found (not a load on the other
    // processors, which did not slow it).
    form("avx2r4s1", "4 groups of 8 AVX2 lanes, rolled, with a scalar stream beside them",
         kRolledScalar<4, 1>, kCapAvx2 | kCapBmi2, Avx2Scalar<4, 1>::kLanes),
};
}  // namespace

VELK_EXPORT_FAMILY("avx2", kForms);

}  // namespace chain::sha256::detail
