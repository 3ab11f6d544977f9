/*
 * Feeds complete wire lines to decodeMessage and ready-made parameter lists to difficultyParam,
 * then compares the outcomes with tables of cases. One test pins the decoded fields, one the lines
 * that must end in an error, and the last the first parameters that give a number. Those parameter
 * lists hold raw JSON texts, the form decodeMessage leaves in Params, so a string there still has
 * its quotes.
 */
#include "pool/message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pool::decodeMessage;
using pool::rpcMessage;

// Builds a line nested depth levels deep, counting the object itself: nested(3) is {"params":[[]]}
// plus a newline. depth must be at least 2, since 1 leaves params without a value and 0 wraps
// depth - 1 round to the largest size_t.
std::string nested(size_t depth) {
    std::string s = "{\"params\":";
    s.append(depth - 1, '[');
    s.append(depth - 1, ']');
    return s + "}\n";
}

TEST(Envelope, DecodesFieldsAsRawTexts) {
    struct Case {
        std::string line;
        rpcMessage want;
    };
    // Each want lists ID, Method, Params, Result and Error. An absent id, result or error is an
    // empty string, while an explicit null is the text null. Raw texts keep their inner spaces, as
    // in [1, 2], but lose those around them.
    const std::vector<Case> cases = {
        {"{\"id\":1,\"result\":[[],\"0a0b\",4],\"error\":null}\n",
         {"1", "", {}, "[[],\"0a0b\",4]", "null"}},
        {"null\n", {}},
        {" \t null \r\n", {}},
        {"{}\n", {}},
        {"{\"id\":\"1\",\"method\":\"mining.notify\",\"params\":[ \"a\" , [1, 2] "
         ",{\"k\":null},null ]}\r\n",
         {"\"1\"", "mining.notify", {"\"a\"", "[1, 2]", "{\"k\":null}", "null"}, "", ""}},
        {"{\"id\":null,\"result\":null,\"error\":null,\"params\":null,\"method\":null}\n",
         {"null", "", {}, "null", "null"}},
        {"{ \"id\" : 1.0 , \"error\" : [23, \"low\" , null] }\n",
         {"1.0", "", {}, "", "[23, \"low\" , null]"}},
        // Unknown keys are skipped whatever they hold.
        {"{\"jsonrpc\":\"2.0\",\"x\":{\"method\":5},\"method\":\"m\"}\n", {"", "m", {}, "", ""}},
        // A later duplicate wins, except that a null method keeps the earlier one.
        {"{\"method\":\"a\",\"method\":\"b\"}\n", {"", "b", {}, "", ""}},
        {"{\"method\":\"a\",\"method\":null}\n", {"", "a", {}, "", ""}},
        {"{\"method\":null,\"method\":\"b\"}\n", {"", "b", {}, "", ""}},
        {"{\"params\":[1],\"params\":null}\n", {}},
        {"{\"params\":[1],\"params\":[2,3]}\n", {"", "", {"2", "3"}, "", ""}},
        {"{\"id\":1,\"id\":null,\"error\":\"x\",\"error\":null}\n", {"null", "", {}, "", "null"}},
        // Keys match without regard to letter case, after their escapes are decoded.
        {"{\"ID\":5,\"Method\":\"m\",\"PARAMS\":[7],\"rEsUlT\":true,\"Error\":false}\n",
         {"5", "m", {"7"}, "true", "false"}},
        {"{\"\\u0069d\":7,\"method\":\"mining.notif\\u0079\"}\n",
         {"7", "mining.notify", {}, "", ""}},
        {"{\"id\":1,\"Id\":2}\n", {"2", "", {}, "", ""}},
        // Unicode simple case folding: LONG S folds onto s; DOTLESS I folds onto nothing.
        {"{\"param\xC5\xBF\":[1],\"re\xC5\xBFult\":2}\n", {"", "", {"1"}, "2", ""}},
        {"{\"\xC4\xB1"
         "d\":1}\n",
         {}},
        // Bad UTF-8 in a text becomes U+FFFD; raw texts keep their bytes.
        {"{\"method\":\"mining.\xFFnotify\",\"error\":\"\xFF\"}\n",
         {"", "mining.\xEF\xBF\xBDnotify", {}, "", "\"\xFF\""}},
        {nested(10000), {"", "", {std::string(9998, '[') + std::string(9998, ']')}, "", ""}},
    };
    for (const auto& c : cases) {
        auto r = decodeMessage(c.line);
        // Ends the test at the first line that fails to decode, as there is then no message to
        // compare.
        ASSERT_FALSE(r.err) << c.line << ": " << r.err.message();
        EXPECT_EQ(r.value.ID, c.want.ID) << c.line;
        EXPECT_EQ(r.value.Method, c.want.Method) << c.line;
        EXPECT_EQ(r.value.Params, c.want.Params) << c.line;
        EXPECT_EQ(r.value.Result, c.want.Result) << c.line;
        EXPECT_EQ(r.value.Error, c.want.Error) << c.line;
    }
}

TEST(Envelope, RejectsLinesThatAreNotOneObjectOrNull) {
    // A wrongly typed method is refused even after a valid one. The byte \x0b is not JSON
    // whitespace, though \r is, and nested(10001) is one level deeper than the deepest line
    // accepted above.
    const std::string cases[] = {
        "\n",
        " \t\r\n",
        "{\"id\":1}{\"id\":2}\n",
        "{\"id\":1} {\"id\":2}\n",
        "[]\n",
        "[{\"id\":1}]\n",
        "1\n",
        "\"mining.notify\"\n",
        "true\n",
        "{\"id\":}\n",
        "{\"id\":1,}\n",
        "{\"method\":1}\n",
        "{\"method\":[\"a\"]}\n",
        "{\"method\":true}\n",
        "{\"method\":\"a\",\"method\":{}}\n",
        "{\"params\":{}}\n",
        "{\"params\":\"x\"}\n",
        "{\"params\":1}\n",
        "{\"Params\":false}\n",
        "{\"id\":1\n",
        "{\"id\":1}\r\r\x0b\n",
        nested(10001),
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(decodeMessage(c).err) << "accepted: " << c;
    }
}

TEST(Difficulty, FirstParameterMustBeANumberOrNull) {
    struct Case {
        std::vector<std::string> params;
        std::optional<double> want;
    };
    // Range errors differ by direction: 1e-400 underflows to 0.0, but 1e400 is too large for a
    // double and gives nullopt. A null counts as 0, a difficulty that setDifficulty ignores.
    const std::vector<Case> cases = {
        {{"2"}, 2.0},
        {{"0.5", "\"ignored\""}, 0.5},
        {{"null"}, 0.0},
        {{"-1"}, -1.0},
        {{"1e-400"}, 0.0},
        {{}, std::nullopt},
        {{"\"2\""}, std::nullopt},
        {{"true"}, std::nullopt},
        {{"[1]"}, std::nullopt},
        {{"{}"}, std::nullopt},
        {{"1e400"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty list has no params[0] to print.
        EXPECT_EQ(pool::difficultyParam(c.params), c.want) << (c.params.empty() ? "" : c.params[0]);
    }
}

}  // namespace
