/*
 * Runs chain::CompactToTarget over a table of compact values and compares either the exact target
 * or the error text. The top byte of a value is the exponent, a length in bytes, and the low three
 * bytes are the mantissa.
 */
#include <gtest/gtest.h>

#include "chain/compact.h"

namespace {

mpz_class pow2(unsigned long n) {
    mpz_class r = 1;
    r <<= n;
    return r;
}

TEST(CompactToTarget, Table) {
    struct Case {
        uint32_t bits;
        mpz_class want;   // ignored when err is set
        const char* err;  // expected message, or nullptr
    };
    const char* invalid = "invalid compact bits";
    const char* range = "target out of range";
    // The target is mantissa * 256^(exponent - 3): 0x1D00FFFF shifts 0xFFFF left by 8 * (29 - 3) =
    // 208 bits, and 0x02123456 shifts right by 8, dropping 0x56. A zero mantissa or a set bit
    // 0x00800000 is invalid. A target that shrinks to 0 (0x01003456) or reaches 2^256 (0x21010000)
    // is out of range, while 0x22000001 is 2^248 and fits.
    const Case cases[] = {
        {0x1D00FFFFu, mpz_class(0xFFFF) * pow2(208), nullptr},
        {0x03123456u, 0x123456, nullptr},
        {0x02123456u, 0x1234, nullptr},
        {0x01123456u, 0x12, nullptr},
        {0x01003456u, 0, range},
        {0x00123456u, 0, range},
        {0x04123456u, 0x12345600, nullptr},
        {0x05009234u, mpz_class("92340000", 16), nullptr},
        {0x1D000000u, 0, invalid},
        {0x1D80FFFFu, 0, invalid},
        {0x01800001u, 0, invalid},
        {0x00800000u, 0, invalid},
        {0x207FFFFFu, mpz_class(0x7FFFFF) * pow2(232), nullptr},
        {0x2100FFFFu, mpz_class(0xFFFF) * pow2(240), nullptr},
        {0x21010000u, 0, range},
        {0x22000001u, pow2(248), nullptr},
        {0x22000100u, 0, range},
        {0xFF000001u, 0, range},
        {0xFF7FFFFFu, 0, range},
    };
    for (const Case& c : cases) {
        const auto got = chain::CompactToTarget(c.bits);
        SCOPED_TRACE(testing::Message() << std::hex << "bits 0x" << c.bits);
        if (c.err != nullptr) {
            EXPECT_EQ(got.err.message(), c.err);
        } else {
            ASSERT_TRUE(got.err.ok()) << got.err.message();
            EXPECT_EQ(got.value, c.want) << got.value.get_str(16);
        }
    }
}

}  // namespace
