// What the 64-bit ARM kernels need from the hardware-capability bits
// (support::armHwcap, in AT_HWCAP's layout; cpu_aarch64.cpp): Advanced SIMD
// for neon, and the SHA-2 instructions as well for armsha.
#pragma once

#include <cstdint>

namespace chain::sha256::detail {

// Apart from the reading of the bits, so that tests can give other ones.
struct ArmCaps {
    bool neon = false;
    bool sha2 = false;
};
ArmCaps armCapsFromHwcap(uint64_t hwcap);

bool supportsArmSha();
bool supportsNeon();

}  // namespace chain::sha256::detail
