// Hash helpers: DoubleSHA256 and the numeric reading of a Hash.
#include "chain/hash.h"

#include "chain/sha256/sha256.h"

namespace chain {

Hash DoubleSHA256(std::span<const uint8_t> data) {
    const std::array<uint8_t, 32> first = sha256::digest(data);
    return sha256::digest(first);
}

mpz_class HashToBig(const Hash& h) {
    mpz_class n;
    // order -1: the first byte is the least significant.
    mpz_import(n.get_mpz_t(), h.size(), -1, 1, 0, 0, h.data());
    return n;
}

bool IsZero(const Hash& h) {
    for (uint8_t b : h) {
        if (b != 0) return false;
    }
    return true;
}

std::string String(const Hash& h) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto it = h.rbegin(); it != h.rend(); ++it) {
        out += kDigits[*it >> 4];
        out += kDigits[*it & 0xF];
    }
    return out;
}

}  // namespace chain
