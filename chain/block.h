// The block header record and its 80-byte serialisation.
#pragma once

#include <array>
#include <cstdint>

#include "chain/hash.h"

namespace chain {

struct BlockHeader {
    uint32_t Version = 1;
    Hash PrevBlock{};
    Hash MerkleRoot{};
    uint32_t Timestamp = 0;
    uint32_t Bits = 0;
    uint32_t Nonce = 0;

    // Version, PrevBlock, MerkleRoot, Timestamp, Bits, Nonce; integers
    // little-endian, hashes as stored.
    std::array<uint8_t, 80> Serialize() const;
};

// Version 1, nonce 0.
BlockHeader NewBlockHeader(const Hash& prevBlock, const Hash& merkleRoot, uint32_t timestamp,
                           uint32_t bits);

}  // namespace chain
