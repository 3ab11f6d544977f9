// Validation of the payout address the user gives on the command line.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "support/error.h"

namespace chain {

// "R" + Base58 of version 0x52, 20-byte payload, 4-byte checksum. Returns the
// payload (all zero on error).
support::Result<std::array<uint8_t, 20>> ParseAddress(std::string_view text);

}  // namespace chain
