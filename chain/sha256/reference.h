// The plain, slow way to the answer a nonce-scan kernel gives, and the
// fixed headers that the kernels are timed on: what the self-test checks
// against and what the start-up trial and velk-bench hash.
#pragma once

#include <array>
#include <cstdint>

namespace chain::sha256 {

// The top 32 bits of the hash number of header with the given nonce, the
// plain way: two full SHA-256 of the 80 bytes, nothing prepared.
uint32_t referenceTopWord(const std::array<uint8_t, 80>& header, uint32_t nonce);

// A fixed header, different for each seed, for timing: byte i is
// i * 37 + seed.
std::array<uint8_t, 80> sampleHeader(uint32_t seed);

}  // namespace chain::sha256
