// Portable SHA-256 (FIPS 180-4): the reference that every faster nonce-scan
// kernel is checked against. The compression function is exposed on its own
// because the nonce search hashes the header's first block only once.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace chain::sha256 {

inline constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u,
                                                          0xa54ff53au, 0x510e527fu, 0x9b05688cu,
                                                          0x1f83d9abu, 0x5be0cd19u};

// One compression: state = state + F(state, block) for a 64-byte block.
void compress(std::array<uint32_t, 8>& state, const uint8_t* block);

// The digest of a whole message.
std::array<uint8_t, 32> digest(std::span<const uint8_t> data);

}  // namespace chain::sha256
