/*
 * Checks the 80-byte block header and the reading of its hash as a number. Headers are built with
 * NewBlockHeader or field by field, serialized and hashed with DoubleSHA256, and the hash becomes
 * an integer that can be compared with the target from the header's bits. Expected values come
 * from a known block, from OpenSSL and from bytes set by hand.
 */
#include "chain/block.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <numeric>

#include "chain/compact.h"
#include "support/hex.h"
#include "tests/chain/hash_helpers.h"

namespace {

using chain::Hash;

Hash hashFromHex(std::string_view hex) {
    auto bytes = support::hexDecode(hex);
    Hash h{};
    // Not an ASSERT, which works only in functions returning void. The test goes on after a
    // failure, so the copy below is bounded for any length, and a short value leaves the remaining
    // bytes zero.
    EXPECT_TRUE(bytes.err.ok() && bytes.value.size() == 32) << hex;
    std::copy_n(bytes.value.begin(), std::min<size_t>(32, bytes.value.size()), h.begin());
    return h;
}

TEST(BlockHeader, NewBlockHeaderSetsVersionOneAndNonceZero) {
    Hash prev{}, root{};
    prev.fill(0xAA);
    root.fill(0xBB);
    const chain::BlockHeader h = chain::NewBlockHeader(prev, root, 0x11223344u, 0x1D00FFFFu);
    EXPECT_EQ(h.Version, 1u);
    EXPECT_EQ(h.PrevBlock, prev);
    EXPECT_EQ(h.MerkleRoot, root);
    EXPECT_EQ(h.Timestamp, 0x11223344u);
    EXPECT_EQ(h.Bits, 0x1D00FFFFu);
    EXPECT_EQ(h.Nonce, 0u);

    const auto bytes = h.Serialize();
    EXPECT_EQ(support::hexEncode(std::span(bytes).subspan(0, 4)), "01000000");
    // The nonce is the last field: 4 + 32 + 32 + 4 + 4 = 76 bytes come before it.
    EXPECT_EQ(support::hexEncode(std::span(bytes).subspan(76, 4)), "00000000");
}

TEST(BlockHeader, SerializeLayout) {
    chain::BlockHeader h;
    h.Version = 1;
    // Running values make all 64 hash bytes different, so a reversed or swapped hash would show in
    // the hex. The hashes are expected in stored order, while each integer comes out low byte
    // first.
    std::iota(h.PrevBlock.begin(), h.PrevBlock.end(), uint8_t{0x00});
    std::iota(h.MerkleRoot.begin(), h.MerkleRoot.end(), uint8_t{0x20});
    h.Timestamp = 0x01020304u;
    h.Bits = 0x1D00FFFFu;
    h.Nonce = 0x0A0B0C0Du;
    EXPECT_EQ(support::hexEncode(h.Serialize()),
              "01000000"
              "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
              "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
              "04030201"
              "ffff001d"
              "0d0c0b0a");

    // Each integer field lands in its own slot, least significant byte first.
    h.Version = 0x20000004u;
    h.Nonce = 0xFFFFFFFEu;
    const auto bytes = h.Serialize();
    EXPECT_EQ(support::hexEncode(std::span(bytes).subspan(0, 4)), "04000020");
    EXPECT_EQ(support::hexEncode(std::span(bytes).subspan(76, 4)), "feffffff");
}

// A real, well-known header: Bitcoin's genesis block. Its hash, shown in the
// usual reversed order, and the fact that it meets its own bits tie
// Serialize, DoubleSHA256, HashToBig and CompactToTarget together.
TEST(BlockHeader, GenesisHeaderHashAndProofOfWork) {
    // Given in the order the bytes are stored; the usual display of this Merkle root runs the
    // other way and starts with 4a5e1e4b.
    Hash root = hashFromHex("3ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a");
    chain::BlockHeader h = chain::NewBlockHeader(Hash{}, root, 1231006505u, 0x1D00FFFFu);
    h.Nonce = 2083236893u;

    const auto bytes = h.Serialize();
    const Hash hash = chain::DoubleSHA256(bytes);
    EXPECT_EQ(chaintest::String(hash),
              "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f");

    const auto target = chain::CompactToTarget(h.Bits);
    ASSERT_TRUE(target.err.ok());
    EXPECT_LE(chaintest::HashToBig(hash), target.value);

    // The next nonce gives an unrelated hash that misses the same target, which shows that the
    // comparison above does not pass for just any header.
    h.Nonce += 1;
    EXPECT_GT(chaintest::HashToBig(chain::DoubleSHA256(h.Serialize())), target.value);
}

TEST(BlockHeader, HashEqualToTargetMeetsItAndOneMoreDoesNot) {
    chain::BlockHeader h = chain::NewBlockHeader(Hash{}, Hash{}, 7, 0x1D00FFFFu);
    const mpz_class n = chaintest::HashToBig(chain::DoubleSHA256(h.Serialize()));
    // Taking the hash itself as the target tests the boundary: equal still counts as met, since
    // the rule is hash <= target.
    const mpz_class target = n;
    EXPECT_TRUE(n <= target);
    EXPECT_FALSE(n <= target - 1);

    std::array<uint8_t, 32> once{}, twice{};
    const auto bytes = h.Serialize();
    SHA256(bytes.data(), bytes.size(), once.data());
    // The second round hashes the 32 raw digest bytes, not their hex text.
    SHA256(once.data(), once.size(), twice.data());
    EXPECT_EQ(chain::DoubleSHA256(bytes), twice);
}

TEST(HashToBig, ReadsLittleEndian) {
    struct Case {
        const char* name;
        Hash hash;
        mpz_class want;
    };
    // Byte i weighs 256^i. Byte 31 set to 1 is therefore 2^248, and in mixed the first two bytes
    // give 0x1234 while 0x80 in byte 30 adds 2^7 * 2^240 = 2^247.
    Hash first{}, last{}, ones{}, mixed{};
    first[0] = 0x01;
    last[31] = 0x01;
    ones.fill(0xFF);
    mixed[0] = 0x34;
    mixed[1] = 0x12;
    mixed[30] = 0x80;
    const mpz_class two = 2;
    mpz_class pow248, pow256, pow247;
    mpz_pow_ui(pow248.get_mpz_t(), two.get_mpz_t(), 248);
    mpz_pow_ui(pow256.get_mpz_t(), two.get_mpz_t(), 256);
    mpz_pow_ui(pow247.get_mpz_t(), two.get_mpz_t(), 247);
    const Case cases[] = {
        {"zero", Hash{}, 0},
        {"first byte one", first, 1},
        {"last byte one", last, pow248},
        {"all ones", ones, pow256 - 1},
        {"mixed", mixed, pow247 + 0x1234},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chaintest::HashToBig(c.hash), c.want) << c.name;
    }
}

TEST(HashHelpers, IsZeroAndString) {
    Hash h{};
    EXPECT_TRUE(chaintest::IsZero(h));
    EXPECT_EQ(chaintest::String(h), std::string(64, '0'));
    h[31] = 0xAB;
    h[0] = 0x01;
    EXPECT_FALSE(chaintest::IsZero(h));
    EXPECT_EQ(chaintest::String(h), "ab" + std::string(60, '0') + "01");
}

}  // namespace
