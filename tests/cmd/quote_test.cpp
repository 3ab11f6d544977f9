/*
 * Checks how cli::quoteText turns raw bytes into a double-quoted, escaped literal, and which code
 * points cli::isPrintable accepts. Each table row pairs an input with its exact quoted form and
 * runs as a parameterized test of its own. The boundary test then asks the predicate directly,
 * without going through the quoting.
 */
#include "cmd/velkcpu/quote.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/cmd/case_name.h"

namespace {

struct QuoteCase {
    std::string text;
    std::string want;
};
// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// QuoteCase.
void PrintTo(const QuoteCase& c, std::ostream* os) {
    *os << testnames::encode(c.text);
}

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, Escapes) {
    EXPECT_EQ(cli::quoteText(GetParam().text), GetParam().want);
}

// The row starting with \x00 passes its length, since a plain literal would end at the first NUL.
// The literal before "A" is split because the hex escape would otherwise take the A as one more
// digit.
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

TEST(Printable, Boundaries) {
    EXPECT_TRUE(cli::isPrintable(U' '));
    EXPECT_TRUE(cli::isPrintable(U'~'));
    // U+007F is DEL and U+00A0 the no-break space; each sits right beside a printable neighbour.
    EXPECT_FALSE(cli::isPrintable(0x7F));
    EXPECT_FALSE(cli::isPrintable(0xA0));
    EXPECT_TRUE(cli::isPrintable(0xA1));
    EXPECT_TRUE(cli::isPrintable(0xFFFD));
    EXPECT_FALSE(cli::isPrintable(0x10FFFF));
}

}  // namespace
