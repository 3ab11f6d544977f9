// The UTF-8 decoder, the printable table and both quoting formats.
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cmd/case_name.h"

namespace {

// Runs the maximalSubpart mode, where a bad sequence gives one U+FFFD whose length covers the
// bytes that could still have begun a valid character. The length matters as much as the value,
// since a caller moves on by it to find the next character.
TEST(DecodeUtf8, ReadsOneCharacterAtATime) {
    struct Case {
        std::string text;
        char32_t value;
        size_t length;
    };
    const char32_t bad = support::kReplacementChar;
    // The valid rows sit on the edges of each length: U+0080 and U+07FF for two bytes, U+0800 and
    // U+FFFF for three, with U+D7FF and U+E000 on either side of the surrogates. Among the bad
    // rows, E2 82 has length 2 because one more continuation byte would complete it, while E0 9F
    // has length 1 because E0 must be followed by A0 or higher. The trailing Z checks that the
    // length stops at the character.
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
        const support::Utf8Char got =
            support::decodeUtf8(c.text, 0, support::BadUtf8::maximalSubpart);
        // The first byte goes through uint8_t before int: where char is signed, 0xE2 would
        // otherwise print as ffffffe2. Reading text[0] relies on no row being empty.
        EXPECT_EQ(static_cast<uint32_t>(got.value), static_cast<uint32_t>(c.value))
            << "case of " << c.text.size() << " bytes starting 0x" << std::hex
            << static_cast<int>(static_cast<uint8_t>(c.text[0]));
        EXPECT_EQ(got.length, c.length);
    }
}

// The mode JSON and the option quoting use: a bad byte is one character of
// one byte, and the byte after it is read afresh, even a continuation byte
// that the maximal-subpart reading would have swallowed. A U+FFFD that
// stands in the text is a valid character, not a bad byte.
TEST(DecodeUtf8, EachByteModeTakesOneBadByteAtATime) {
    // No value column is needed: each row, the valid one included, must decode to U+FFFD. Only the
    // valid flag tells a real U+FFFD from a replaced byte.
    struct Case {
        std::string text;
        bool valid;
        size_t length;
    };
    // E2 82 and F0 9F 98 also stand in the table of the maximal-subpart test, with lengths 2 and
    // 3. Here both must give 1, so the pair of tests pins the difference between the modes.
    const Case cases[] = {
        {"\xe2\x82"
         "A",
         false, 1},
        {"\xf0\x9f\x98", false, 1},
        {"\xc3", false, 1},
        {"\x80", false, 1},
        {"\xef\xbf\xbd", true, 3},
    };
    for (const Case& c : cases) {
        const support::Utf8Char got = support::decodeUtf8(c.text, 0, support::BadUtf8::eachByte);
        EXPECT_EQ(got.valid, c.valid) << c.text.size() << "-byte case";
        EXPECT_EQ(got.length, c.length) << c.text.size() << "-byte case";
        EXPECT_EQ(static_cast<uint32_t>(got.value), 0xFFFDu) << c.text.size() << "-byte case";
    }
    // Starting inside a sequence: its continuation bytes are bad one by one.
    const std::string smiley = "\xf0\x9f\x98\x80";
    // Position 0 is left out because the whole four-byte character is valid from there. Positions
    // 1 to 3 land on 9F, 98 and 80, none of which can start a character.
    for (size_t pos = 1; pos < smiley.size(); ++pos) {
        const support::Utf8Char got = support::decodeUtf8(smiley, pos, support::BadUtf8::eachByte);
        EXPECT_FALSE(got.valid);
        EXPECT_EQ(got.length, 1u);
    }
}

// The encoder at each length boundary, read back by the decoder.
TEST(AppendUtf8, EncodesEveryLengthBoundary) {
    // The expected bytes are a C string, which ends at its first NUL, so U+0000 cannot be a row
    // here.
    struct Case {
        char32_t c;
        const char* bytes;
    };
    const Case cases[] = {
        {U'\x7f', "\x7f"},
        {U'\u0080', "\xc2\x80"},
        {U'\u07ff', "\xdf\xbf"},
        {U'\u0800', "\xe0\xa0\x80"},
        {U'\uffff', "\xef\xbf\xbf"},
        {U'\U00010000', "\xf0\x90\x80\x80"},
        {U'\U0010ffff', "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        // The leading x shows that the encoder appends and leaves existing text alone. It also
        // makes the decoder start at offset 1: for U+0800 the string is 4 bytes long and the
        // decoded length must be 3.
        std::string out = "x";
        support::appendUtf8(out, c.c);
        EXPECT_EQ(out, std::string("x") + c.bytes) << "U+" << std::hex << uint32_t{c.c};
        const support::Utf8Char back = support::decodeUtf8(out, 1, support::BadUtf8::eachByte);
        EXPECT_TRUE(back.valid && back.value == c.c && back.length == out.size() - 1);
    }
}

// U+0020 is the one space that counts as printable; U+00A0, U+2000 and U+3000 do not. The
// surrogate is written as a cast because a char32_t literal cannot name one.
TEST(IsPrintable, Categories) {
    struct Case {
        char32_t c;
        bool printable;
    };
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
        EXPECT_EQ(support::isPrintable(c.c), c.printable)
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
        EXPECT_EQ(support::quoteChar(c.c), c.want)
            << "U+" << std::hex << static_cast<uint32_t>(c.c);
    }
}

// The input is a std::string, not a C string, so that a row can hold a NUL byte.
struct QuoteCase {
    std::string text;
    std::string want;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QuoteCase.
void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << testnames::encode(c.text);
}

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, Escapes) {
    EXPECT_EQ(support::quoteText(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Quote,
    testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"abc 12", R"("abc 12")"},
                    QuoteCase{"a\"b\\c'", R"("a\"b\\c'")"},
                    QuoteCase{"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
                    QuoteCase{std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
                    // Printable non-ASCII stays as UTF-8, up to the supplementary planes.
                    QuoteCase{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                              "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
                    // Unprintable code points: C1 control, spaces other than U+0020,
                    // separators, format characters, private use, unassigned.
                    QuoteCase{"\xC2\x85\xC2\xA0\xC2\xAD", R"("\u0085\u00a0\u00ad")"},
                    QuoteCase{"\xE2\x80\xA8\xE3\x80\x80\xEF\xBB\xBF", R"("\u2028\u3000\ufeff")"},
                    QuoteCase{"\xEE\x80\x80\xF3\xB0\x80\x80", R"("\ue000\U000f0000")"},
                    QuoteCase{"\xEF\xBF\xBF", R"("\uffff")"},
                    // Bytes outside valid UTF-8 go one by one; what follows is read afresh.
                    QuoteCase{"\xFF", R"("\xff")"},
                    QuoteCase{"\xE2\x82"
                              "A",
                              R"("\xe2\x82A")"},
                    QuoteCase{"\xC0\xAF", R"("\xc0\xaf")"},
                    QuoteCase{"\xED\xA0\x80", R"("\xed\xa0\x80")"},
                    QuoteCase{"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
                    QuoteCase{"\x80"
                              "\xC3\xA9",
                              "\"\\x80\xC3\xA9\""}));

// Checks both sides of the gaps in the Latin range: 7E is printable and 7F is not, A0 (the
// no-break space) is not and A1 is.
TEST(Printable, Boundaries) {
    EXPECT_TRUE(support::isPrintable(U' '));
    EXPECT_TRUE(support::isPrintable(U'~'));
    EXPECT_FALSE(support::isPrintable(0x7F));
    EXPECT_FALSE(support::isPrintable(0xA0));
    EXPECT_TRUE(support::isPrintable(0xA1));
    EXPECT_TRUE(support::isPrintable(0xFFFD));
    EXPECT_FALSE(support::isPrintable(0x10FFFF));
}

}  // namespace
