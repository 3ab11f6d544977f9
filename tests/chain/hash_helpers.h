// Readings of a chain::Hash that only the tests and fuzz targets need: the
// program itself compares hashes with mining::TargetCheck and never shows
// one. Header-only, so a fuzz target can use it without a library.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <string>

#include "chain/hash.h"

namespace chaintest {

// The 32 bytes read as a little-endian number: 0 .. 2^256 - 1.
inline mpz_class HashToBig(const chain::Hash& h) {
    mpz_class n;
    // order -1: the first byte is the least significant.
    mpz_import(n.get_mpz_t(), h.size(), -1, 1, 0, 0, h.data());
    return n;
}

// True when all 32 bytes are zero.
inline bool IsZero(const chain::Hash& h) {
    for (uint8_t b : h) {
        if (b != 0) return false;
    }
    return true;
}

// Lower-case hex of the bytes in reverse order, the way block hashes are
// usually displayed (the most significant byte of HashToBig first).
inline std::string String(const chain::Hash& h) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto it = h.rbegin(); it != h.rend(); ++it) {
        out += kDigits[*it >> 4];
        out += kDigits[*it & 0xF];
    }
    return out;
}

}  // namespace chaintest
