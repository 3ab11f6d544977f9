// Chain primitives: the 32-byte Hash, DoubleSHA256, HashToBig, compact
// target expansion, Base58 decoding and payout-address validation.
// All of it is stateless and safe to call from any thread.
#pragma once

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace chain {

// Exactly 32 bytes in stored order (for a digest, the order SHA-256 produced).
using Hash = std::array<uint8_t, 32>;

// True when all 32 bytes are zero.
bool IsZero(const Hash& h);

// Lower-case hex of the bytes in reverse order, the way block hashes are
// usually displayed (the most significant byte of HashToBig first).
std::string String(const Hash& h);

// SHA-256(SHA-256(data)).
Hash DoubleSHA256(std::span<const uint8_t> data);

// The 32 bytes read as a little-endian number: 0 .. 2^256 - 1.
mpz_class HashToBig(const Hash& h);

// mantissa * 256^(exponent - 3); errors "invalid compact bits" and
// "target out of range".
support::Result<mpz_class> CompactToTarget(uint32_t compact);

// Bitcoin-alphabet Base58; error "invalid base58 character %q".
support::Result<std::vector<uint8_t>> Base58Decode(std::string_view text);

// "R" + Base58 of version 0x52, 20-byte payload, 4-byte checksum. Returns the
// payload (all zero on error).
support::Result<std::array<uint8_t, 20>> ParseAddress(std::string_view text);

}  // namespace chain
