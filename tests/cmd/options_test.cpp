/*
 * Checks the miner's command line: option parsing, the integer syntax behind the thread count, the
 * usage text and the defaults. Most checks are tables of cases run through parameterized tests,
 * one for accepted and one for rejected input of each parser. Option parsing starts from a set of
 * defaults and overrides only what the arguments name, so each accepted row spells out the
 * untouched fields too. A PrintTo overload for each case type turns the input into a stable test
 * name.
 */
#include "cmd/velk-miner/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/cmd/case_name.h"

namespace {

using cli::Options;
using cli::ParseStatus;

// The ends of the int64_t range. The integer tables accept exactly these values and reject the
// ones a single step beyond.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// The starting options for the parser tests, in the order pool, password, threads, payout. A
// result that still holds one of these values shows that the parser left that field alone, so a
// row that sets a field should use a different value.
Options baseline() {
    return Options{"pool:1", "x", 8, ""};
}

struct ParseCase {
    std::vector<std::string> args;
    Options want;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// its case type. Without it the raw bytes of the object would be printed, pointers included. The
// arguments {"-u", "Rabc"} print as "args,-u,Rabc", and an empty list as "args".
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << testnames::encode(c.args);
}

class ParseAccepts : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseAccepts, YieldsOptions) {
    const ParseCase& c = GetParam();
    const cli::ParseResult got = cli::parseArgs(c.args, baseline());
    // Stops here on an error, because the fields below are only worth comparing after a successful
    // parse; the parser's message is shown instead.
    ASSERT_EQ(got.status, ParseStatus::ok) << got.message;
    EXPECT_EQ(got.options.pool, c.want.pool);
    EXPECT_EQ(got.options.password, c.want.password);
    EXPECT_EQ(got.options.threads, c.want.threads);
    EXPECT_EQ(got.options.payout, c.want.payout);
}

// One or two dashes, with the value attached by "=" or given as the next argument, are four
// spellings of the same option. "--" ends the options only where an option is expected: after "-u"
// it is simply the payout value.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseAccepts,
    testing::Values(ParseCase{{}, {"pool:1", "x", 8, ""}},
                    ParseCase{{"-u", "Rabc"}, {"pool:1", "x", 8, "Rabc"}},
                    ParseCase{{"-u=Rabc"}, {"pool:1", "x", 8, "Rabc"}},
                    ParseCase{{"--u", "Rabc"}, {"pool:1", "x", 8, "Rabc"}},
                    ParseCase{{"--u=Rabc"}, {"pool:1", "x", 8, "Rabc"}},
                    // The value is taken whole: after the first "=", and even when it
                    // looks like an option or is empty.
                    ParseCase{{"-u=a=b"}, {"pool:1", "x", 8, "a=b"}},
                    ParseCase{{"-u", "-t"}, {"pool:1", "x", 8, "-t"}},
                    ParseCase{{"-u", "--"}, {"pool:1", "x", 8, "--"}},
                    ParseCase{{"-u="}, {"pool:1", "x", 8, ""}},
                    ParseCase{{"-u", ""}, {"pool:1", "x", 8, ""}},
                    ParseCase{{"-u", " Rabc "}, {"pool:1", "x", 8, " Rabc "}},
                    ParseCase{{"-o", "stratum+tcp://h:1", "-p", "pw", "-t", "3"},
                              {"stratum+tcp://h:1", "pw", 3, ""}},
                    ParseCase{{"-t", "-4"}, {"pool:1", "x", -4, ""}},
                    ParseCase{{"-t=0x10"}, {"pool:1", "x", 16, ""}},
                    ParseCase{{"-t", "1_000"}, {"pool:1", "x", 1000, ""}},
                    // Repeated options keep the last value.
                    ParseCase{{"-t", "4", "-t", "6", "-o", "a", "--o=b"}, {"b", "x", 6, ""}},
                    // Ends of the options: what follows is never read, not even errors.
                    ParseCase{{"word", "-u", "Rabc"}, {"pool:1", "x", 8, ""}},
                    ParseCase{{"-t", "3", "--", "-u", "Rabc"}, {"pool:1", "x", 3, ""}},
                    ParseCase{{"-t", "3", "-", "-x"}, {"pool:1", "x", 3, ""}},
                    ParseCase{{"-t", "3", "", "-x"}, {"pool:1", "x", 3, ""}},
                    ParseCase{{"--", "-h"}, {"pool:1", "x", 8, ""}}));

// Holds no expected options: for a rejected command line only the status and the message are
// checked.
struct FailCase {
    std::vector<std::string> args;
    std::string message;
};
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << testnames::encode(c.args);
}

class ParseRejects : public testing::TestWithParam<FailCase> {};

TEST_P(ParseRejects, WithMessage) {
    const FailCase& c = GetParam();
    const cli::ParseResult got = cli::parseArgs(c.args, baseline());
    EXPECT_EQ(got.status, ParseStatus::error);
    // The text is compared whole, so a change of wording in the parser needs the same change in
    // the table.
    EXPECT_EQ(got.message, c.message);
}

// Unknown and incomplete options are reported with one dash and without their value: "--t" is
// named as "-t", and "-x=1" as "-x". Malformed ones are quoted as typed, such as "---x". Names are
// case-sensitive, so "-H" is unknown although "-h" asks for help. A bad value appears in quotes
// with tabs, quotes and backslashes escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseRejects,
    testing::Values(
        FailCase{{"-x", "1"}, "flag provided but not defined: -x"},
        FailCase{{"-x=1"}, "flag provided but not defined: -x"},
        FailCase{{"-H"}, "flag provided but not defined: -H"},
        FailCase{{"-uu", "R"}, "flag provided but not defined: -uu"},
        FailCase{{"-u"}, "flag needs an argument: -u"},
        FailCase{{"--t"}, "flag needs an argument: -t"},
        FailCase{{"---x"}, "bad flag syntax: ---x"}, FailCase{{"---"}, "bad flag syntax: ---"},
        FailCase{{"-=x"}, "bad flag syntax: -=x"}, FailCase{{"--=x"}, "bad flag syntax: --=x"},
        FailCase{{"-t", "abc"}, "invalid value \"abc\" for flag -t: parse error"},
        FailCase{{"-t="}, "invalid value \"\" for flag -t: parse error"},
        FailCase{{"-t", "99999999999999999999"},
                 "invalid value \"99999999999999999999\" for flag -t: value out of range"},
        FailCase{{"-t", "1\t\"\\"}, "invalid value \"1\\t\\\"\\\\\" for flag -t: parse error"},
        // The first error wins; a good option before it does not help.
        FailCase{{"-t", "2", "-y", "-z"}, "flag provided but not defined: -y"},
        FailCase{{"-y", "-h"}, "flag provided but not defined: -y"}));

TEST(Parse, HelpForms) {
    // A value attached to the help option does not matter. In the last case help is met after a
    // good "-t 1" and before the unknown "-x", which is therefore never judged; with an unknown
    // option first, as in the "-y", "-h" row above, the error wins.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"-h=1"}, {"-t", "1", "-help", "-x"}}) {
        EXPECT_EQ(cli::parseArgs(args, baseline()).status, ParseStatus::help) << args.back();
    }
}

struct IntCase {
    std::string text;
    int64_t value;
};
void PrintTo(const IntCase& c, std::ostream* os) {
    *os << testnames::encode(c.text);
}

class ParseInt64Accepts : public testing::TestWithParam<IntCase> {};

TEST_P(ParseInt64Accepts, Value) {
    const support::Result<int64_t> got = cli::parseInt64(GetParam().text);
    // The error converts to true when parsing failed, and the value is compared only when there is
    // none.
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, GetParam().value);
}

// The prefix picks the base: "0x_1f" is 1 * 16 + 15 = 31, and "017" is octal, 1 * 8 + 7 = 15. An
// underscore may stand between digits or right after a prefix, and groups need not have three
// digits, so "1_0_0" is 100. The leading zero of "0_17" still means octal. Sixty-three binary ones
// make 2^63 - 1, which is kMax.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseInt64Accepts,
    testing::Values(IntCase{"0", 0}, IntCase{"-0", 0}, IntCase{"00", 0}, IntCase{"42", 42},
                    IntCase{"+42", 42}, IntCase{"-42", -42}, IntCase{"0x10", 16},
                    IntCase{"0XfF", 255}, IntCase{"-0x10", -16}, IntCase{"0o17", 15},
                    IntCase{"0O17", 15}, IntCase{"017", 15}, IntCase{"0b101", 5}, IntCase{"0B1", 1},
                    IntCase{"1_000", 1000}, IntCase{"1_0_0", 100}, IntCase{"0x_1f", 31},
                    IntCase{"0b_1_0", 2}, IntCase{"0_17", 15}, IntCase{"-1_0", -10},
                    IntCase{"9223372036854775807", kMax}, IntCase{"-9223372036854775808", kMin},
                    IntCase{"0x7fff_ffff_ffff_ffff", kMax}, IntCase{"-0x8000000000000000", kMin},
                    IntCase{"0b" + std::string(63, '1'), kMax}));

struct IntError {
    std::string text;
    std::string message;
};
void PrintTo(const IntError& c, std::ostream* os) {
    *os << testnames::encode(c.text);
}

class ParseInt64Rejects : public testing::TestWithParam<IntError> {};

TEST_P(ParseInt64Rejects, Message) {
    const support::Result<int64_t> got = cli::parseInt64(GetParam().text);
    // No separate check that parsing failed is needed: every expected message is non-empty. The
    // value that comes with an error is not looked at.
    EXPECT_EQ(got.err.message(), GetParam().message) << GetParam().text;
}

// These two texts also end the "-t" messages in the ParseRejects table, so rewording one affects
// both tables.
const std::string kParse = "parse error";
const std::string kRange = "value out of range";

// Digits must fit the base: "08" and "0_8" fail because the leading zero makes them octal.
// Underscores may not lead, trail or double up, and spaces are not trimmed. The range rows start
// one step past each end: "0b1" with 63 zeros is 2^63, one more than kMax.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseInt64Rejects,
    testing::Values(IntError{"", kParse}, IntError{"+", kParse}, IntError{"-", kParse},
                    IntError{"abc", kParse}, IntError{"_1", kParse}, IntError{"1_", kParse},
                    IntError{"1__0", kParse}, IntError{"-_1", kParse}, IntError{"_", kParse},
                    IntError{"0x", kParse}, IntError{"0x_", kParse}, IntError{"0b", kParse},
                    IntError{"0x__1", kParse}, IntError{"0b2", kParse}, IntError{"08", kParse},
                    IntError{"0o8", kParse}, IntError{"0_8", kParse}, IntError{"0x1g", kParse},
                    IntError{"1a", kParse}, IntError{"1e3", kParse}, IntError{" 1", kParse},
                    IntError{"1 ", kParse}, IntError{"--1", kParse}, IntError{"+-1", kParse},
                    IntError{"0_x1", kParse}, IntError{"1.0", kParse}, IntError{"\xd9\xa1", kParse},
                    // Not an integer at all, however long: the syntax is judged first.
                    IntError{"99999999999999999999x", kParse},
                    IntError{"9223372036854775808", kRange},
                    IntError{"-9223372036854775809", kRange},
                    IntError{"99999999999999999999", kRange},
                    IntError{"0x8000000000000000", kRange}, IntError{"-0x8000000000000001", kRange},
                    IntError{"1_000_000_000_000_000_000_000", kRange},
                    IntError{"0b1" + std::string(63, '0'), kRange}));

TEST(Usage, ListsEveryOptionWithItsDefault) {
    // Compares the complete text, so spacing, tabs and the order of the options all count. The
    // payout is empty here, which is why its line shows no default.
    EXPECT_EQ(cli::usageText(Options{"localhost:3333", "x", 8, ""}),
              "VelkMiner 1.0.0 \xE2\x80\x94 CPU SHA-256d\n"
              "\n"
              "Usage: velk-miner -o stratum+tcp://HOST:PORT -u R... [-t THREADS]\n"
              "\n"
              "  -o string\n"
              "    \tpool URL or host:port (default \"localhost:3333\")\n"
              "  -p string\n"
              "    \tpassword (ignored by Velk solo pool) (default \"x\")\n"
              "  -t int\n"
              "    \tCPU threads (default 8)\n"
              "  -u string\n"
              "    \tpayout address R...\n");
}

TEST(Usage, ZeroDefaultsAreLeftOutAndStringsQuoted) {
    const std::string text = cli::usageText(Options{"", "a\"b", 0, "Rabc"});
    // The newline right after the description proves that no "(default ...)" follows for an empty
    // string. The thread count of 0 is checked the same way below.
    EXPECT_NE(text.find("    \tpool URL or host:port\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    \tpassword (ignored by Velk solo pool) (default \"a\\\"b\")\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    \tCPU threads\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    \tpayout address R... (default \"Rabc\")\n"), std::string::npos)
        << text;
}

TEST(Defaults, BuildPoolPlaceholderPasswordAndCpuCount) {
    // The CPU count is passed in, so the expected thread count does not depend on the machine
    // running the test.
    const Options d = cli::defaultOptions(12);
    EXPECT_EQ(d.pool, VELK_DEFAULT_POOL);
    EXPECT_EQ(d.password, "x");
    EXPECT_EQ(d.threads, 12);
    EXPECT_EQ(d.payout, "");
}

}  // namespace
