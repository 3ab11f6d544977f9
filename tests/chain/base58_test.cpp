/*
 * Pins down chain::Base58Decode from both sides: which bytes valid text yields, and which
 * character an error names. Valid results are compared with fixed hex or with a number that GMP
 * computes separately. For invalid text the error must quote the offending character, read as
 * UTF-8 where the bytes allow it. The last test covers size, with a text of 100000 characters.
 */
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <string>

#include "chain/base58.h"
#include "support/hex.h"

namespace {

TEST(Base58Decode, ValidText) {
    struct Case {
        std::string text;
        const char* wantHex;
    };
    // Each leading '1' is a zero byte of its own, and the rest is the shortest big-endian number,
    // so "1z" is 0039. "LUv" is 19*58^2 + 27*58 + 53 = 65535, the largest value in two bytes;
    // "LUw" is one more and needs a third.
    const Case cases[] = {
        {"", ""},
        {"1", "00"},
        {"111", "000000"},
        {"2", "01"},
        {"z", "39"},
        {"21", "3a"},
        {"1z", "0039"},
        {"11z", "000039"},
        {"5R", "0100"},  // 4*58 + 24 = 256
        {"LUv", "ffff"},
        {"LUw", "010000"},
        {"jpXCZedGfVQ", "ffffffffffffffff"},
        {"1jpXCZedGfVQ", "00ffffffffffffffff"},
    };
    for (const Case& c : cases) {
        const auto got = chain::Base58Decode(c.text);
        ASSERT_TRUE(got.err.ok()) << c.text << ": " << got.err.message();
        EXPECT_EQ(support::hexEncode(got.value), c.wantHex) << "text \"" << c.text << "\"";
    }
}

TEST(Base58Decode, WholeAlphabetIsPositional) {
    // Each character's value is its position: the alphabet read as a number
    // equals sum(i * 58^(57-i)), computed here independently.
    const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    mpz_class want = 0;
    // Horner's rule: the first three characters, digits 0, 1 and 2, take want through 0, 1 and 58
    // + 2 = 60.
    for (size_t i = 0; i < alphabet.size(); ++i) want = want * 58 + static_cast<unsigned>(i);
    const auto got = chain::Base58Decode(alphabet);
    ASSERT_TRUE(got.err.ok());
    ASSERT_FALSE(got.value.empty());
    EXPECT_EQ(got.value[0], 0) << "the leading 1 is a zero byte";
    mpz_class n;
    // Most significant byte first, one byte per word. A leading zero byte does not change n, which
    // is why value[0] and value[1] are checked separately.
    mpz_import(n.get_mpz_t(), got.value.size(), 1, 1, 0, 0, got.value.data());
    EXPECT_EQ(n, want);
    EXPECT_NE(got.value[1], 0) << "no extra leading zero beyond the one for '1'";
}

TEST(Base58Decode, InvalidCharacterIsQuoted) {
    struct Case {
        std::string text;
        const char* quoted;
    };
    // Printable characters are expected as their own UTF-8 bytes, the others as escapes; in this
    // source "\\t" is a backslash and a t. The NUL case is built with a length, because a string
    // made from a plain literal would end at the NUL and be empty.
    const Case cases[] = {
        {"0", "'0'"},
        {"O", "'O'"},
        {"I", "'I'"},
        {"l", "'l'"},
        {" ", "' '"},
        {"+", "'+'"},
        {"'", "'\\''"},
        {"\\", "'\\\\'"},
        {"\"", "'\"'"},
        {"\t", "'\\t'"},
        {"\n", "'\\n'"},
        {"\r", "'\\r'"},
        {std::string(1, '\0'), "'\\x00'"},
        {"\x1b", "'\\x1b'"},
        {"\x7f", "'\\x7f'"},
        {"\xc3\xa9", "'\xc3\xa9'"},                  // é
        {"\xe2\x82\xac", "'\xe2\x82\xac'"},          // €
        {"\xf0\x9f\x98\x80", "'\xf0\x9f\x98\x80'"},  // emoji, beyond the BMP
        {"\xc2\xa0", "'\\u00a0'"},                   // no-break space
        {"\xc2\x85", "'\\u0085'"},                   // C1 control
        {"\xe2\x80\x8b", "'\\u200b'"},               // zero-width space
        {"\xef\xbb\xbf", "'\\ufeff'"},               // byte-order mark
        {"\xe2\x80\xa8", "'\\u2028'"},               // line separator
        {"\xee\x80\x80", "'\\ue000'"},               // private use
        {"\xf3\xa0\x80\x81", "'\\U000e0001'"},       // language tag (format)
        {"\xf4\x8f\xbf\xbf", "'\\U0010ffff'"},       // noncharacter
        {"\xef\xbf\xbd", "'\xef\xbf\xbd'"},          // U+FFFD itself
        // Not UTF-8: each shows as the replacement character.
        {"\x80", "'\xef\xbf\xbd'"},
        {"\xff", "'\xef\xbf\xbd'"},
        {"\xc3", "'\xef\xbf\xbd'"},              // truncated
        {"\xc0\xaf", "'\xef\xbf\xbd'"},          // overlong '/'
        {"\xe0\x80\xaf", "'\xef\xbf\xbd'"},      // overlong
        {"\xed\xa0\x80", "'\xef\xbf\xbd'"},      // surrogate
        {"\xf4\x90\x80\x80", "'\xef\xbf\xbd'"},  // above U+10FFFF
        {"\xe2\x82", "'\xef\xbf\xbd'"},          // truncated
    };
    for (const Case& c : cases) {
        const auto got = chain::Base58Decode(c.text);
        EXPECT_EQ(got.err.message(), std::string("invalid base58 character ") + c.quoted)
            << "input hex "
            << support::hexEncode({reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()});
        EXPECT_TRUE(got.value.empty());
    }
}

TEST(Base58Decode, FirstBadCharacterFromTheLeftDecides) {
    struct Case {
        std::string text;
        const char* quoted;
    };
    // The literal before "0" is split because a hex escape takes in every hex digit that follows:
    // "\x820" would be a single escape.
    const Case cases[] = {
        {"11O0", "'O'"},
        {"zz0O", "'0'"},
        {"abc\xc3\xa9 ", "'\xc3\xa9'"},
        {"2 \t", "' '"},
        {"2\xe2\x82"
         "0",
         "'\xef\xbf\xbd'"},  // bad sequence before a bad ASCII byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chain::Base58Decode(c.text).err.message(),
                  std::string("invalid base58 character ") + c.quoted)
            << c.text;
    }
}

TEST(Base58Decode, LongInputDecodes) {
    // Command-line sized input must not take noticeable time or fail.
    const std::string text(100000, 'z');
    // 'z' is digit 57, the highest, so n of them read 58^n - 1. For n = 100000 that is about
    // 585798.1 bits or 73224.8 bytes, rounded up to 73225.
    const auto got = chain::Base58Decode(text);
    ASSERT_TRUE(got.err.ok());
    // 58^n - 1 needs ceil(n * log2(58) / 8) bytes.
    EXPECT_EQ(got.value.size(), 73225u);
    EXPECT_EQ(got.value.back(), 0xFF);  // 58^n is a multiple of 256 for n >= 8
}

}  // namespace
