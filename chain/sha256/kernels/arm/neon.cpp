// The ARM Advanced SIMD nonce-scan kernel, for 64-bit ARM and for 32-bit
// ARM with NEON: four nonces at a time, one per 32-bit lane of a 128-bit
// register, on the shared round code of engine/rounds.h. It needs
// no SHA-2 instructions (the Raspberry Pi 4's Cortex-A72 has none, nor
// the Pi 2's Cortex-A7 or the Pi 3's Cortex-A53).
//
// A rotation is two instructions (shift right, then shift left and insert),
// choose is one bit select and majority an XOR and a bit select. The
// shifts run on only one of the two vector pipes of a Cortex-A72 or A76,
// which is what bounds this kernel there.
#include <arm_neon.h>

#include "chain/sha256/engine/lanes.h"
#include "chain/sha256/kernels/forms.h"

namespace chain::sha256::detail {
namespace {

struct NeonOps {
    using V = uint32x4_t;
    static constexpr uint32_t kLanes = 4;

    static VELK_SCAN_INLINE V set1(uint32_t x) { return vdupq_n_u32(x); }
    static VELK_SCAN_INLINE V laneIndex() { return V{0, 1, 2, 3}; }
    template <int N>
    static VELK_SCAN_INLINE V rotr(V x) {
        return vsliq_n_u32(vshrq_n_u32(x, N), x, 32 - N);
    }
    static VELK_SCAN_INLINE V add3(V a, V b, V c) { return a + b + c; }
    static VELK_SCAN_INLINE V bigSigma0(V x) { return rotr<2>(x) ^ rotr<13>(x) ^ rotr<22>(x); }
    static VELK_SCAN_INLINE V bigSigma1(V x) { return rotr<6>(x) ^ rotr<11>(x) ^ rotr<25>(x); }
    static VELK_SCAN_INLINE V smallSigma0(V x) {
        return rotr<7>(x) ^ rotr<18>(x) ^ vshrq_n_u32(x, 3);
    }
    static VELK_SCAN_INLINE V smallSigma1(V x) {
        return rotr<17>(x) ^ rotr<19>(x) ^ vshrq_n_u32(x, 10);
    }
    // Bit select: e's bits choose between f and g.
    static VELK_SCAN_INLINE V choose(V e, V f, V g) { return vbslq_u32(e, f, g); }
    // Where a and b differ, c decides; where they agree, either does.
    static VELK_SCAN_INLINE V majority(V a, V b, V c) { return vbslq_u32(a ^ b, c, b); }
    static VELK_SCAN_INLINE V bswap(V x) {
        return vreinterpretq_u32_u8(vrev32q_u8(vreinterpretq_u8_u32(x)));
    }
    // Lanes with x <= limit (unsigned), as bits 0..3.
    static VELK_SCAN_INLINE uint64_t atMost(V x, uint32_t limit) {
        const V bits = {1, 2, 4, 8};
        const V lanes = vandq_u32(vcleq_u32(x, vdupq_n_u32(limit)), bits);
#if defined(__aarch64__)
        return vaddvq_u32(lanes);
#else
        // AArch32 has no add across a whole vector: the halves, then the
        // pair (the bits are distinct, so OR is the sum).
        const uint32x2_t half = vorr_u32(vget_low_u32(lanes), vget_high_u32(lanes));
        return vget_lane_u32(vpadd_u32(half, half), 0);
#endif
    }
};

// The compact round code (one loop over the plain-schedule rounds): with
// rotations of two instructions a fully unrolled step is 20 KiB, the
// compact one 14 KiB, for the same work. In 32-bit Thumb-2 code, with 16
// vector registers instead of 32, the unrolled step is 24 KiB and runs
// 1450 instructions a nonce against the compact one's 1604 (counted under
// the emulator, tools/bench/emulated_count.py): the compact one there too,
// since 24 KiB would take most of a Cortex-A7's or A53's instruction cache
// (8 to 64 KiB, as the chip's maker chose), until one of them is measured.
template <class Ops>
size_t scanNeon(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                uint32_t* found) {
    return scanLanes<Ops, true>(work, first, count, hiLimit, found);
}

}  // namespace

size_t scanNeon1(const ScanWork& work, uint32_t first, uint32_t count, uint32_t hiLimit,
                 uint32_t* found) {
    return scanNeon<NeonOps>(work, first, count, hiLimit, found);
}

namespace {
constexpr Kernel kForms[] = {
    // The fast path of ARM cores without the SHA-2 instructions (the
    // Raspberry Pi 4's Cortex-A72). One group: on the Neoverse N1 /
    // Cortex-A76 pipe model the rotations' shifts, on one pipe only, bound
    // it (docs/performance-record.md, "64-bit ARM"), and a second group would
    // only share that pipe. On 32-bit ARM a second group would not fit the
    // 16 vector registers: neon2, built for armhf before it went, ran
    // 1967 instructions a nonce against neon1's 1608 under the emulator.
    form("neon1", "one group of 4 Advanced SIMD lanes", scanNeon1, kCapNeon, NeonOps::kLanes),
};
}  // namespace

VELK_EXPORT_FAMILY("neon", kForms);

}  // namespace chain::sha256::detail
