/*
 * Pins down the JSON reader and writer through tables of input and expected output. parse accepts
 * one value and returns its raw bytes; the decode functions take such raw text and turn it into a
 * string, number, array or object, with arrays and objects handing back their members raw, ready
 * for the next decode call. appendQuoted goes the other way, and its output is fed to parse.
 * Failure shows in the err field of the result.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::json::decodeArray;
using support::json::decodeDouble;
using support::json::decodeInt64;
using support::json::decodeObject;
using support::json::decodeString;
using support::json::parse;

TEST(JsonParse, AcceptsValuesAndReturnsTheirRawBytes) {
    struct Case {
        // raw is text without the white space around the value; white space inside an array or
        // object stays, and numbers keep their spelling, so "1E5" comes back as "1E5".
        std::string text, raw;
    };
    const Case cases[] = {
        {"1", "1"},
        {" \t\r\n-0.5e+10 \r\n", "-0.5e+10"},
        {"null\n", "null"},
        {"true", "true"},
        {"false", "false"},
        {"\"a\\u00e9\\/\\\"\"", "\"a\\u00e9\\/\\\"\""},
        {"[ 1 , [ ] , { } ]", "[ 1 , [ ] , { } ]"},
        {"{\"a\" : [1,{\"b\":null}] }\r\n", "{\"a\" : [1,{\"b\":null}] }"},
        {"\"\xff\xfe\"", "\"\xff\xfe\""},  // bad UTF-8 is repaired when decoded, not refused
        {"0", "0"},
        {"-0", "-0"},
        {"1E5", "1E5"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_FALSE(r.err) << c.text << ": " << r.err.message();
        EXPECT_EQ(r.value, c.raw) << c.text;
    }
}

TEST(JsonParse, RejectsWhatIsNotExactlyOneValue) {
    // These are std::string, not char pointers, for the sake of the last row: "1" followed by a
    // zero byte, length 2. Through a pointer the text would end at the zero and pass as a plain 1.
    const std::string cases[] = {
        "",           "   \r\n",
        "1 2",        "{}{}",
        "[1,]",       "[,1]",
        "{\"a\":1,}", "{\"a\" 1}",
        "{1:2}",      "{'a':1}",
        "01",         "1.",
        ".5",         "+1",
        "1e",         "-",
        "0x10",       "NaN",
        "Infinity",   "nul",
        "True",       "\"abc",
        "\"a\tb\"",  // raw control character
        "\"\\x\"",    "\"\\u12g4\"",
        "[1",         "{\"a\":1",
        "]",
        "\f1",  // form feed is not JSON white space
        "\v1",        std::string("1\0", 2),
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(parse(c).err) << "accepted: " << c;
    }
}

TEST(JsonParse, BoundsNestingDepth) {
    // The limit is inclusive: max brackets open at once are accepted, max + 1 are refused.
    const size_t max = support::json::kMaxDepth;
    std::string ok(max, '[');
    ok.append(max, ']');
    EXPECT_FALSE(parse(ok).err);
    std::string deep(max + 1, '[');
    deep.append(max + 1, ']');
    EXPECT_TRUE(parse(deep).err);
    std::string deepObjects;
    // The loop runs up to i == max, so it opens max + 1 objects. As many braces close them, which
    // leaves depth as the reason to refuse.
    for (size_t i = 0; i <= max; ++i) deepObjects += "{\"a\":";
    deepObjects += "1";
    deepObjects.append(max + 1, '}');
    EXPECT_TRUE(parse(deepObjects).err);
    // A hostile line far beyond the limit costs neither stack nor time.
    EXPECT_TRUE(parse(std::string(5'000'000, '[')).err);
}

TEST(JsonDecode, StringsDecodeEscapesAndRepairUtf8) {
    struct Case {
        std::string raw, text;
    };
    // null decodes to the empty string. A surrogate pair makes one code point: d83d and de00 give
    // 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. Some literals are split because a \x escape takes
    // every hex digit after it; "\xBD" joined to "A" would be read as \xBDA.
    const Case cases[] = {
        {"null", ""},
        {"\"\"", ""},
        {"\"0a0B\"", "0a0B"},
        {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
        {"\"\\u0041\\u00e9\\u20AC\"", "A\xC3\xA9\xE2\x82\xAC"},
        {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},  // surrogate pair
        {"\"\\ud83dx\"", "\xEF\xBF\xBDx"},           // lone high surrogate
        {"\"\\ude00\"", "\xEF\xBF\xBD"},             // lone low surrogate
        {"\"\\ud83d\\u0041\"",
         "\xEF\xBF\xBD"
         "A"},  // high, then no low
        {"\"\\u0000\"", std::string(1, '\0')},
        {"\"h\xC3\xA9\"", "h\xC3\xA9"},  // valid UTF-8 kept
        {"\"a\xFF"
         "b\"",
         "a\xEF\xBF\xBD"
         "b"},                                                         // each bad byte replaced
        {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // truncated sequence
        {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // UTF-8 surrogate
        {"\"\xF4\x90\x80\x80\"",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        auto r = decodeString(c.raw);
        ASSERT_FALSE(r.err) << c.raw << ": " << r.err.message();
        EXPECT_EQ(r.value, c.text) << c.raw;
    }
    // Valid JSON of another kind is still an error; null, in the table above, is the exception.
    for (const char* raw : {"1", "true", "[]", "{}", "[\"a\"]"}) {
        EXPECT_TRUE(decodeString(raw).err) << raw;
    }
}

TEST(JsonDecode, Int64TakesOnlyWholeNumbersInRange) {
    struct Case {
        std::string raw;
        bool ok;
        // Empty for null, which is no error, so a caller can tell null from 0.
        std::optional<int64_t> value;
    };
    // Both ends of the range are tried with the first number beyond them. A fraction or exponent
    // is refused by its spelling, even where the value is whole, as in 4.0 and 4e0.
    const Case cases[] = {
        {"4", true, 4},
        {"-4", true, -4},
        {"-0", true, 0},
        {"null", true, std::nullopt},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, {}},
        {"-9223372036854775809", false, {}},
        {"4.0", false, {}},
        {"4e0", false, {}},
        {"4E0", false, {}},
        {"\"4\"", false, {}},
        {"true", false, {}},
        {"[4]", false, {}},
    };
    for (const auto& c : cases) {
        auto r = decodeInt64(c.raw);
        EXPECT_EQ(!r.err, c.ok) << c.raw;
        if (c.ok) {
            EXPECT_EQ(r.value, c.value) << c.raw;
        }
    }
}

TEST(JsonDecode, DoubleTakesAnyNumberInRange) {
    struct Case {
        std::string raw;
        bool ok;
        std::optional<double> value;
    };
    // Overflow and underflow differ: 1e400 is refused, while 1e-400 becomes 0.0. The comparison is
    // exact, so 0.1 must give the same double as the literal.
    const Case cases[] = {
        {"2", true, 2.0},
        {"0.1", true, 0.1},
        {"-3.5e2", true, -350.0},
        {"null", true, std::nullopt},
        {"1.7976931348623157e308", true, 1.7976931348623157e308},
        {"1e-400", true, 0.0},  // too small rounds to zero
        {"5e-324", true, 5e-324},
        {"1e400", false, {}},
        {"-1e400", false, {}},
        {"\"2\"", false, {}},
        {"false", false, {}},
        {"{}", false, {}},
    };
    for (const auto& c : cases) {
        auto r = decodeDouble(c.raw);
        EXPECT_EQ(!r.err, c.ok) << c.raw;
        if (c.ok) {
            EXPECT_EQ(r.value, c.value) << c.raw;
        }
    }
}

TEST(JsonDecode, ArraysAndObjectsKeepRawMembers) {
    auto a = decodeArray(" [ 1 , \"x\" ,[2, 3], {\"k\": [ ]} ,null ] ");
    ASSERT_FALSE(a.err) << a.err.message();
    // The comma inside [2, 3] does not split it, hence 5 members and not 6. A wrong size stops the
    // test before the indexing below.
    ASSERT_EQ(a.value.size(), 5u);
    EXPECT_EQ(a.value[0], "1");
    EXPECT_EQ(a.value[1], "\"x\"");
    EXPECT_EQ(a.value[2], "[2, 3]");
    EXPECT_EQ(a.value[3], "{\"k\": [ ]}");
    EXPECT_EQ(a.value[4], "null");
    // null reads as an empty array without an error; decodeObject below refuses null.
    EXPECT_TRUE(decodeArray("null").value.empty());
    EXPECT_FALSE(decodeArray("null").err);
    EXPECT_TRUE(decodeArray("[]").value.empty());
    EXPECT_TRUE(decodeArray("{}").err);
    EXPECT_TRUE(decodeArray("\"[]\"").err);
    EXPECT_TRUE(decodeArray("[1,]").err);

    auto o = decodeObject("{\"a\":1, \"\\u0061\" : [ 2 ],\"b\":{}}");
    ASSERT_FALSE(o.err) << o.err.message();
    ASSERT_EQ(o.value.size(), 3u);
    EXPECT_EQ(o.value[0].key, "a");
    EXPECT_EQ(o.value[1].key, "a");
    EXPECT_EQ(o.value[1].value, "[ 2 ]");
    EXPECT_EQ(o.value[2].value, "{}");
    EXPECT_TRUE(decodeObject("[]").err);
    EXPECT_TRUE(decodeObject("null").err);
}

TEST(JsonEncode, EscapesEveryRuleAndNothingElse) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain text 123 ~", "\"plain text 123 ~\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
        {"\x0b\x1b", "\"\\u000b\\u001b\""},
        {"<>&", "\"\\u003c\\u003e\\u0026\""},
        {"/'\x7f", "\"/'\x7f\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // neighbours unchanged
        {"h\xC3\xA9 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"a\xFF"
         "b",
         "\"a\\ufffdb\""},
        {"\xE2\x82", "\"\\ufffd\\ufffd\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays as it is
    };
    for (const auto& c : cases) {
        std::string out;
        support::json::appendQuoted(out, c.in);
        EXPECT_EQ(out, c.out);
        // What we write, we read back: the text itself when it was valid UTF-8.
        EXPECT_FALSE(parse(out).err) << out;
    }
}

}  // namespace
