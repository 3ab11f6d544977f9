// DoubleSHA256 over the portable SHA-256.
#include "chain/hash.h"

#include "chain/sha256/sha256.h"

namespace chain {

Hash DoubleSHA256(std::span<const uint8_t> data) {
    const std::array<uint8_t, 32> first = sha256::digest(data);
    return sha256::digest(first);
}

}  // namespace chain
