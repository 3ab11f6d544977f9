// Expansion of the 32-bit compact difficulty bits into a full target.
#include "chain/compact.h"

namespace chain {

support::Result<mpz_class> CompactToTarget(uint32_t compact) {
    const uint32_t mantissa = compact & 0x007FFFFFu;
    // Both checks look at the raw bits: a negative value is refused even
    // when the shift below would have discarded the mantissa anyway.
    if (mantissa == 0 || (compact & 0x00800000u) != 0) {
        return {{}, support::Error("invalid compact bits")};
    }

    const uint32_t exponent = compact >> 24;
    mpz_class target = mantissa;
    if (exponent <= 3) {
        target >>= 8 * (3 - exponent);
    } else {
        target <<= 8 * (exponent - 3);
    }

    if (target == 0 || mpz_sizeinbase(target.get_mpz_t(), 2) > 256) {
        return {{}, support::Error("target out of range")};
    }
    return {std::move(target), {}};
}

}  // namespace chain
