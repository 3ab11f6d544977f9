/*
 * Covers the three steps that can turn a stray character into readable error text: decodeUtf8
 * reads one character and its length from bytes, isPrintable says whether it can be shown as it
 * is, and quoteChar writes it between single quotes, escaped where needed. Each function is
 * checked alone against its own table.
 */
#include "chain/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecodeUtf8, ReadsOneCharacterAtATime) {
    struct Case {
        std::string text;
        char32_t value;
        size_t length;
    };
    const char32_t bad = chain::kReplacementChar;
    // An invalid sequence ends where it can no longer become valid: E2 82 followed by A has length
    // 2, but ED A0 has length 1, because only 80 to 9F may follow ED. The Z after F4 8F BF BF
    // checks that decoding stops after one character.
    const Case cases[] = {
        {"A", U'A', 1},
        {std::string(1, '\0'), U'\0', 1},
        {"\xc2\x80", U'\u0080', 2},
        {"\xdf\xbf", U'\u07ff', 2},
        {"\xe0\xa0\x80", U'\u0800', 3},
        {"\xed\x9f\xbf", U'\ud7ff', 3},
        {"\xee\x80\x80", U'\ue000', 3},
        {"\xef\xbf\xbf", U'\uffff', 3},
        {"\xf0\x90\x80\x80", U'\U00010000', 4},
        {"\xf4\x8f\xbf\xbfZ", U'\U0010ffff', 4},
        // Invalid: the maximal prefix that could have begun a valid sequence.
        {"\x80", bad, 1},
        {"\xbf", bad, 1},
        {"\xc0\x80", bad, 1},
        {"\xc1\xbf", bad, 1},
        {"\xf5\x80\x80\x80", bad, 1},
        {"\xff", bad, 1},
        {"\xc3", bad, 1},
        {"\xc3"
         "A",
         bad, 1},
        {"\xe0\x9f\xbf", bad, 1},
        {"\xed\xa0\x80", bad, 1},
        {"\xe2\x82", bad, 2},
        {"\xe2\x82"
         "A",
         bad, 2},
        {"\xf0\x8f\xbf\xbf", bad, 1},
        {"\xf4\x90\x80\x80", bad, 1},
        {"\xf0\x9f\x98", bad, 3},
    };
    for (const Case& c : cases) {
        const chain::DecodedChar got = chain::decodeUtf8(c.text, 0);
        // Compared as integers so that a failure prints numbers. In the message the first byte
        // goes through uint8_t, because a signed char holding 0x80 or more would widen to a
        // negative int.
        EXPECT_EQ(static_cast<uint32_t>(got.value), static_cast<uint32_t>(c.value))
            << "case of " << c.text.size() << " bytes starting 0x" << std::hex
            << static_cast<int>(static_cast<uint8_t>(c.text[0]));
        EXPECT_EQ(got.length, c.length);
    }
}

TEST(IsPrintable, Categories) {
    struct Case {
        char32_t c;
        bool printable;
    };
    // Of the blanks listed, only the plain space is printable; U+00A0, U+2000 and U+3000 are not.
    // U+D800 is cast from a number because a character literal cannot name a surrogate.
    const Case cases[] = {
        {U' ', true},           {U'~', true},           {U'a', true},
        {U'\u00e9', true},      {U'\u0301', true},  // combining mark
        {U'\u0663', true},                          // Arabic-Indic digit
        {U'\u00ab', true},                          // punctuation
        {U'\u20ac', true},                          // currency symbol
        {U'\u4e2d', true},      {U'\U0001f600', true},  {U'\ufffd', true},
        {U'\x1f', false},       {U'\x7f', false},       {U'\u0085', false},
        {U'\u00a0', false},     {U'\u00ad', false},  // soft hyphen (format)
        {U'\u2000', false},     {U'\u3000', false},     {U'\u200b', false},
        {U'\u2028', false},     {U'\u2029', false},     {U'\ufeff', false},
        {U'\ue000', false},     {U'\u0378', false},     {U'\uffff', false},
        {U'\U000e0001', false}, {U'\U0010ffff', false}, {static_cast<char32_t>(0xD800), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chain::isPrintable(c.c), c.printable)
            << "U+" << std::hex << static_cast<uint32_t>(c.c);
    }
}

TEST(QuoteChar, Escapes) {
    struct Case {
        char32_t c;
        const char* want;
    };
    const Case cases[] = {
        {U'O', "'O'"},
        {U' ', "' '"},
        {U'\'', "'\\''"},
        {U'"', "'\"'"},
        {U'\\', "'\\\\'"},
        {U'\a', "'\\a'"},
        {U'\b', "'\\b'"},
        {U'\f', "'\\f'"},
        {U'\n', "'\\n'"},
        {U'\r', "'\\r'"},
        {U'\t', "'\\t'"},
        {U'\v', "'\\v'"},
        {U'\0', "'\\x00'"},
        {U'\x7f', "'\\x7f'"},
        {U'\u00e9', "'\xc3\xa9'"},
        {U'\u200b', "'\\u200b'"},
        {U'\U0001f600', "'\xf0\x9f\x98\x80'"},
        {U'\U000e007f', "'\\U000e007f'"},
        {static_cast<char32_t>(0xDFFF), "'\\udfff'"},
        {static_cast<char32_t>(0x110000), "'\\U00110000'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chain::quoteChar(c.c), c.want) << "U+" << std::hex << static_cast<uint32_t>(c.c);
    }
}

}  // namespace
