// Compact difficulty bits: the 32-bit form of a target in a block header.
#pragma once

#include <gmpxx.h>

#include <cstdint>

#include "support/error.h"

namespace chain {

// mantissa * 256^(exponent - 3); errors "invalid compact bits" and
// "target out of range".
support::Result<mpz_class> CompactToTarget(uint32_t compact);

}  // namespace chain
