// The 32-byte Hash and DoubleSHA256, SHA-256 applied twice: the address
// checksum, the merkle root and the header hash of the nonce search. All of
// it is stateless and safe to call from any thread.
#pragma once

#include <gmpxx.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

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

}  // namespace chain
