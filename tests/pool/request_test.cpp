// The request encoding: the exact bytes of a request line.
#include "pool/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keys come out in alphabetical order without spaces, and no newline ends the encoded text.
TEST(Request, EncodesSortedCompactAndEscaped) {
    struct Case {
        pool::Request request;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{1, "mining.subscribe", {"velk-miner/1.0.0"}},
         R"({"id":1,"method":"mining.subscribe","params":["velk-miner/1.0.0"]})"},
        {{2, "mining.authorize", {"Rabc", "x"}},
         R"({"id":2,"method":"mining.authorize","params":["Rabc","x"]})"},
        {{0, "", {}}, R"({"id":0,"method":"","params":[]})"},
        {{18446744073709551615u, "m", {""}},
         R"({"id":18446744073709551615,"method":"m","params":[""]})"},
        {{101, "mining.submit", {"R", "<job>&\"\\\n\x01\xE2\x80\xA8\xFF", "00000000"}},
         R"({"id":101,"method":"mining.submit","params":["R","\u003cjob\u003e\u0026\"\\\n\u0001\u2028\ufffd","00000000"]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pool::encodeRequest(c.request), c.line);
    }
}

}  // namespace
