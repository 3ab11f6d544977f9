/*
 * Checks the one-shot digest, the block compression function and the double hash against fixed hex
 * strings and OpenSSL's SHA256. Two helpers sit at the ends of that path: one views text as input
 * bytes, the other spells a digest as hex to compare with a literal. The tests share no state and
 * can run in any order.
 */
#include "chain/sha256/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "chain/hash.h"

namespace {

// The span borrows the characters and owns nothing, so the text behind s must outlive every use of
// the result.
std::span<const uint8_t> bytesOf(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string hexOf(std::span<const uint8_t> b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // High half of the byte first: 0xe3 gives "e3".
    for (uint8_t v : b) {
        out += digits[v >> 4];
        out += digits[v & 15];
    }
    return out;
}

TEST(Sha256, FipsVectors) {
    struct Case {
        std::string message;
        const char* want;
    };
    // The third message has 56 bytes: with the 0x80 byte and the 8-byte length that makes 65, so
    // its padding spills into a second block.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
         "mnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexOf(chain::sha256::digest(bytesOf(c.message))), c.want)
            << "message of length " << c.message.size();
    }
}

// Every length 0..300 crosses each padding boundary (55/56/64 and multiples).
TEST(Sha256, MatchesOpenSslOnRandomInputs) {
    std::mt19937 rng(20261215);
    // Drawn as int because the standard does not allow uint8_t as the result type of this
    // distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t len = 0; len <= 300; ++len) {
        for (int round = 0; round < 3; ++round) {
            std::vector<uint8_t> data(len);
            for (uint8_t& b : data) b = static_cast<uint8_t>(byte(rng));
            std::array<uint8_t, 32> want{};
            SHA256(data.data(), data.size(), want.data());
            ASSERT_EQ(chain::sha256::digest(data), want) << "length " << len;
        }
    }
}

TEST(Sha256, CompressFromInitialStateIsFirstBlockOfDigest) {
    // A 64-byte message is one data block followed by one padding block, so
    // compressing the padding block onto the midstate must give the digest.
    std::array<uint8_t, 64> message{};
    // 7 is odd, so the 64 bytes all differ modulo 256 and a mixed-up byte order would show in the
    // digest.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
    std::array<uint32_t, 8> state = chain::sha256::kInitialState;
    chain::sha256::compress(state, message.data());
    std::array<uint8_t, 64> padding{};
    // The 0x80 byte marks the end of the message. Bytes 56 to 63 hold its length in bits,
    // big-endian, so 2 in byte 62 means 2 * 256 = 512.
    padding[0] = 0x80;
    padding[62] = 0x02;  // 512 bits
    chain::sha256::compress(state, padding.data());

    std::array<uint8_t, 32> want{};
    SHA256(message.data(), message.size(), want.data());
    std::array<uint8_t, 32> got{};
    for (size_t i = 0; i < 8; ++i) {
        // SHA-256 writes its state words big-endian: 0x01020304 becomes the bytes 01 02 03 04.
        got[4 * i] = static_cast<uint8_t>(state[i] >> 24);
        got[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
        got[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
        got[4 * i + 3] = static_cast<uint8_t>(state[i]);
    }
    EXPECT_EQ(got, want);
}

TEST(DoubleSha256, EmptyInput) {
    EXPECT_EQ(hexOf(chain::DoubleSHA256({})),
              "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
}

TEST(DoubleSha256, MatchesOpenSslTwice) {
    const std::string_view text = "hello";
    std::array<uint8_t, 32> once{}, twice{};
    SHA256(bytesOf(text).data(), text.size(), once.data());
    // The second pass hashes the 32 raw bytes of the first digest, not its hex text.
    SHA256(once.data(), once.size(), twice.data());
    EXPECT_EQ(chain::DoubleSHA256(bytesOf(text)), twice);
}

}  // namespace
