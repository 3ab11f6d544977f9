// The reference top word and the sample headers.
#include "chain/sha256/reference.h"

#include "chain/sha256/constants.h"
#include "chain/sha256/sha256.h"

namespace chain::sha256 {

uint32_t referenceTopWord(const std::array<uint8_t, 80>& header, uint32_t nonce) {
    std::array<uint8_t, 64> block{};
    std::array<uint32_t, 8> state = kInitialState;
    compress(state, header.data());
    for (int i = 0; i < 12; ++i) block[i] = header[64 + i];
    for (int i = 0; i < 4; ++i) block[12 + i] = static_cast<uint8_t>(nonce >> (8 * i));
    block[16] = 0x80;
    block[62] = 0x02;  // 640 bits
    block[63] = 0x80;
    compress(state, block.data());

    block.fill(0);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            block[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
    block[32] = 0x80;
    block[62] = 0x01;  // 256 bits
    state = kInitialState;
    compress(state, block.data());
    return __builtin_bswap32(state[7]);
}

std::array<uint8_t, 80> sampleHeader(uint32_t seed) {
    std::array<uint8_t, 80> h{};
    for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i * 37 + seed);
    return h;
}

}  // namespace chain::sha256
