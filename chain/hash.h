// The 32-byte Hash and DoubleSHA256, SHA-256 applied twice: the address
// checksum, the merkle root and the header hash of the nonce search. All of
// it is stateless and safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace chain {

// Exactly 32 bytes in stored order (for a digest, the order SHA-256 produced).
using Hash = std::array<uint8_t, 32>;

// SHA-256(SHA-256(data)).
Hash DoubleSHA256(std::span<const uint8_t> data);

}  // namespace chain
