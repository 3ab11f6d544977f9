/*
 * Checks chain::ParseAddress against addresses assembled here with a separate Base58 encoder. A
 * version byte and 20 payload bytes get four checksum bytes, the resulting 25 bytes are written in
 * Base58 and an R goes in front. One test takes such addresses back to their payloads; the others
 * spoil the text, length, checksum or version, sometimes two at once, to pin down which error is
 * reported first.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "chain/address.h"
#include "chain/hash.h"

namespace {

using Payload = std::array<uint8_t, 20>;

// Plain schoolbook Base58 encoding, kept independent of the decoder under test.
std::string base58Encode(const std::vector<uint8_t>& bytes) {
    static const char* alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    std::vector<uint8_t> number(bytes);
    std::string digits;
    size_t start = 0;
    while (start < number.size() && number[start] == 0) ++start;
    const size_t zeros = start;
    // Each pass divides the whole number by 58 in place and yields one digit, the least
    // significant first. For the bytes 01 00 (256) the first pass leaves 4 with remainder 24, 'R',
    // and the second leaves 0 with remainder 4, '5', which reversed gives "5R".
    while (start < number.size()) {
        unsigned remainder = 0;
        for (size_t i = start; i < number.size(); ++i) {
            const unsigned cur = remainder * 256 + number[i];
            // The remainder carried in is at most 57, so cur is at most 57 * 256 + 255 = 14847 and
            // the quotient at most 255, which fits the byte.
            number[i] = static_cast<uint8_t>(cur / 58);
            remainder = cur % 58;
        }
        digits += alphabet[remainder];
        while (start < number.size() && number[start] == 0) ++start;
    }
    // Leading zero bytes add nothing to the number, so the division cannot show them; each is
    // written as one '1' instead.
    std::string out(zeros, '1');
    out.append(digits.rbegin(), digits.rend());
    return out;
}

// Concatenation through append: GCC 12 at -O3 reports false array-bounds
// warnings for operator+ on short literals (and for growing a 1-byte vector).
std::string join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

std::vector<uint8_t> withChecksum(std::vector<uint8_t> body) {
    const chain::Hash check = chain::DoubleSHA256(body);
    body.insert(body.end(), check.begin(), check.begin() + 4);
    return body;
}

std::vector<uint8_t> versioned(uint8_t version, const Payload& payload) {
    std::vector<uint8_t> body(1 + payload.size());
    body[0] = version;
    std::copy(payload.begin(), payload.end(), body.begin() + 1);
    return body;
}

// Takes any version, so the tests can build an address that is wrong in its version alone, with a
// checksum that matches.
std::string makeAddress(uint8_t version, const Payload& payload) {
    return join({"R", base58Encode(withChecksum(versioned(version, payload)))});
}

TEST(ParseAddress, AcceptsWellFormedAddresses) {
    std::mt19937 rng(52);
    std::vector<Payload> payloads(6);
    payloads[0].fill(0x00);
    payloads[1].fill(0xFF);
    for (size_t i = 2; i < payloads.size(); ++i) {
        for (uint8_t& b : payloads[i]) b = static_cast<uint8_t>(rng());
    }
    for (const Payload& payload : payloads) {
        const std::string address = makeAddress(0x52, payload);
        // An R and 34 digits: a 25-byte number starting with 0x52 lies between 58^33 and 58^34,
        // whatever the payload.
        EXPECT_EQ(address.size(), 35u) << address;
        const auto got = chain::ParseAddress(address);
        ASSERT_TRUE(got.err.ok()) << address << ": " << got.err.message();
        EXPECT_EQ(got.value, payload) << address;
    }
}

TEST(ParseAddress, ChecksInOrder) {
    Payload payload{};
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0xA0 + i);
    const std::string good = makeAddress(0x52, payload);
    const std::string body = good.substr(1);

    std::vector<uint8_t> badSum = withChecksum(versioned(0x52, payload));
    badSum.back() ^= 0x01;
    std::vector<uint8_t> badSumBadVersion = withChecksum(versioned(0x00, payload));
    // Index 21 is the first checksum byte, after the version and the 20 payload bytes.
    badSumBadVersion[21] ^= 0x80;
    const std::vector<uint8_t> short24(badSum.begin(), badSum.end() - 1);
    std::vector<uint8_t> long26 = withChecksum(versioned(0x52, payload));
    long26.push_back(0x00);

    struct Case {
        const char* name;
        std::string text;
        std::string want;
    };
    // The expected order is prefix, characters, length, checksum, version. "RR" shows that the
    // prefix is removed before decoding: the second R is digit 24, a single byte, hence length 1.
    // A 1 put before the body decodes to one more zero byte, making 26.
    const Case cases[] = {
        {"empty", "", "address must start with R"},
        {"R alone", "R", "address must start with R"},
        {"lower-case r", join({"r", body}), "address must start with R"},
        {"leading blank", join({" ", good}), "address must start with R"},
        {"no prefix", body, "address must start with R"},
        {"bad character after R", join({"R", body.substr(0, 10), "0", body.substr(11)}),
         "invalid base58 character '0'"},
        {"bad character before a bad length", "R0", "invalid base58 character '0'"},
        {"R then R", "RR", "invalid address length 1"},
        {"24 bytes", join({"R", base58Encode(short24)}), "invalid address length 24"},
        {"26 bytes", join({"R", base58Encode(long26)}), "invalid address length 26"},
        {"extra leading 1", join({"R1", body}), "invalid address length 26"},
        {"bad checksum", join({"R", base58Encode(badSum)}), "address checksum mismatch"},
        {"bad checksum before bad version", join({"R", base58Encode(badSumBadVersion)}),
         "address checksum mismatch"},
        {"version 0x00", makeAddress(0x00, payload), "unknown address version"},
        {"version 0x53", makeAddress(0x53, payload), "unknown address version"},
        {"version 0x51", makeAddress(0x51, payload), "unknown address version"},
    };
    for (const Case& c : cases) {
        const auto got = chain::ParseAddress(c.text);
        EXPECT_EQ(got.err.message(), c.want) << c.name << ": \"" << c.text << "\"";
        EXPECT_EQ(got.value, Payload{}) << c.name << ": payload must be all zero on error";
    }
}

TEST(ParseAddress, LeadingOneAfterRMeansVersionZero) {
    // The zero version byte encodes as '1', and the checksum matches, so only the version is left
    // to object to.
    const std::string address = makeAddress(0x00, Payload{});
    ASSERT_EQ(address.substr(0, 2), "R1");
    EXPECT_EQ(chain::ParseAddress(address).err.message(), "unknown address version");
}

}  // namespace
