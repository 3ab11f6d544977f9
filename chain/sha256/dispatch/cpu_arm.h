// The reading of 32-bit ARM Linux's two hardware-capability words
// (AT_HWCAP and AT_HWCAP2, in the layout of the kernel's arm asm/hwcap.h;
// cpu_arm.cpp), apart from detectedCaps so that tests can give other words.
#pragma once

#include <cstdint>

#include "chain/sha256/dispatch/caps.h"

namespace chain::sha256::detail {

Caps armCapsFromHwcaps(uint64_t hwcap, uint64_t hwcap2);

}  // namespace chain::sha256::detail
