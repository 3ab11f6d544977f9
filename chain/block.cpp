// The block header record and its 80-byte wire layout.
#include "chain/block.h"

#include <algorithm>

namespace chain {
namespace {

// Shifts make the byte order independent of the host: 0x12345678 is written as 78 56 34 12. The
// caller must provide four writable bytes at p.
void putLittleEndian(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

std::array<uint8_t, 80> BlockHeader::Serialize() const {
    std::array<uint8_t, 80> out{};
    putLittleEndian(out.data(), Version);
    // The hashes are copied without reversal. The offsets follow from the field sizes: 4 + 32 =
    // 36, 36 + 32 = 68, and the last integer ends at 80.
    std::copy(PrevBlock.begin(), PrevBlock.end(), out.begin() + 4);
    std::copy(MerkleRoot.begin(), MerkleRoot.end(), out.begin() + 36);
    putLittleEndian(out.data() + 68, Timestamp);
    putLittleEndian(out.data() + 72, Bits);
    putLittleEndian(out.data() + 76, Nonce);
    return out;
}

BlockHeader NewBlockHeader(const Hash& prevBlock, const Hash& merkleRoot, uint32_t timestamp,
                           uint32_t bits) {
    BlockHeader h;
    h.Version = 1;
    h.PrevBlock = prevBlock;
    h.MerkleRoot = merkleRoot;
    h.Timestamp = timestamp;
    h.Bits = bits;
    h.Nonce = 0;
    return h;
}

}  // namespace chain
