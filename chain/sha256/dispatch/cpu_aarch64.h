// The reading of 64-bit ARM's hardware-capability bits (AT_HWCAP's layout;
// cpu_aarch64.cpp), apart from detectedCaps so that tests can give other
// bits.
#pragma once

#include <cstdint>

#include "chain/sha256/dispatch/caps.h"

namespace chain::sha256::detail {

struct ArmCaps {
    bool neon = false;
    bool sha2 = false;
};
ArmCaps armCapsFromHwcap(uint64_t hwcap);

// The same as capability bits (caps.h).
Caps armCapBits(ArmCaps c);

}  // namespace chain::sha256::detail
