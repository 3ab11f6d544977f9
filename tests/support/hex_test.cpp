/*
 * Checks the hex codec in both directions. A table of texts is decoded, valid ones to exact bytes
 * and malformed ones to an error; then a short byte vector is encoded and compared.
 */
#include "support/hex.h"

#include <gtest/gtest.h>

namespace {

struct HexCase {
    const char* text;
    bool ok;
    std::vector<uint8_t> bytes;
};

TEST(Hex, DecodeTable) {
    const HexCase cases[] = {
        {"", true, {}},
        {"00", true, {0x00}},
        {"0a0B", true, {0x0a, 0x0b}},
        {"FFff", true, {0xff, 0xff}},
        {"abc", false, {}},
        {"0g", false, {}},
        {"0x00", false, {}},
        {" 00", false, {}},
    };
    for (const auto& c : cases) {
        auto r = support::hexDecode(c.text);
        EXPECT_EQ(static_cast<bool>(r), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(r.value, c.bytes) << c.text;
        } else {
            // A refused text yields no partial bytes: "0g" leaves the value empty, beside a
            // non-empty message.
            EXPECT_TRUE(r.value.empty()) << c.text;
            EXPECT_FALSE(r.err.message().empty()) << c.text;
        }
    }
}

TEST(Hex, EncodeIsLowerCaseTwoDigitsPerByte) {
    const std::vector<uint8_t> bytes = {0x00, 0x0a, 0xab, 0xff};
    EXPECT_EQ(support::hexEncode(bytes), "000aabff");
    EXPECT_EQ(support::hexEncode({}), "");
}

}  // namespace
