// Straightforward FIPS 180-4 SHA-256. Clarity over speed: this is the
// yardstick the vectorised nonce-scan kernels are compared with.
#include "chain/sha256/sha256.h"

#include <cstring>

#include "chain/sha256/constants.h"

namespace chain::sha256 {

void compress(std::array<uint32_t, 8>& state, const uint8_t* block) {
    std::array<uint32_t, 64> w{};
    for (int t = 0; t < 16; ++t) w[static_cast<size_t>(t)] = loadBigEndian(block + 4 * t);
    for (size_t t = 16; t < 64; ++t) {
        w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];
    }

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (size_t t = 0; t < 64; ++t) {
        const uint32_t t1 = h + bigSigma1(e) + choose(e, f, g) + kK[t] + w[t];
        const uint32_t t2 = bigSigma0(a) + majority(a, b, c);
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

std::array<uint8_t, 32> digest(std::span<const uint8_t> data) {
    std::array<uint32_t, 8> state = kInitialState;

    const size_t fullBlocks = data.size() / 64;
    for (size_t i = 0; i < fullBlocks; ++i) compress(state, data.data() + 64 * i);

    // The tail, the 0x80 marker and the 64-bit bit length fill one block, or
    // two when fewer than 9 bytes remain free after the tail.
    std::array<uint8_t, 128> tail{};
    const size_t rest = data.size() - 64 * fullBlocks;
    if (rest > 0) std::memcpy(tail.data(), data.data() + 64 * fullBlocks, rest);
    tail[rest] = 0x80;
    const size_t tailLength = rest + 9 <= 64 ? 64 : 128;
    const uint64_t bitLength = static_cast<uint64_t>(data.size()) * 8;
    for (size_t i = 0; i < 8; ++i) {
        tail[tailLength - 1 - i] = static_cast<uint8_t>(bitLength >> (8 * i));
    }
    for (size_t offset = 0; offset < tailLength; offset += 64) {
        compress(state, tail.data() + offset);
    }

    std::array<uint8_t, 32> out{};
    for (size_t i = 0; i < 8; ++i) storeBigEndian(out.data() + 4 * i, state[i]);
    return out;
}

}  // namespace chain::sha256
