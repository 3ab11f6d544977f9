/*
 * Computes the 32-byte double hash by running the one-shot digest over its own first result.
 */
#include "chain/util.h"

#include "chain/sha256/sha256.h"

namespace chain {

Hash DoubleSHA256(std::span<const uint8_t> data) {
    const std::array<uint8_t, 32> first = sha256::digest(data);
    return sha256::digest(first);
}

}  // namespace chain
