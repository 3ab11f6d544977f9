// Base58 with the Bitcoin alphabet, the encoding of the payout address.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace chain {

// Error "invalid base58 character %q" for the first character outside the
// alphabet; leading "1"s become leading zero bytes.
support::Result<std::vector<uint8_t>> Base58Decode(std::string_view text);

}  // namespace chain
