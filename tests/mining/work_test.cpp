// Work construction: extranonce2, coinbase, merkle root and header, and how
// the workers of a job divide the (extranonce2, nonce) space.
#include "mining/work.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <map>
#include <string>
#include <vector>

#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/scan.h"
#include "support/hex.h"

namespace mining {
namespace {

using chain::sha256::kScanBatch;

// Meant for hex literals known to be valid, as the decoding status is not looked at.
std::vector<uint8_t> unhex(const std::string& s) {
    return support::hexDecode(s).value;
}

// SHA-256 applied twice, computed by OpenSSL alone, so the expected values do not depend on the
// hashing code under test.
std::vector<uint8_t> opensslSha256d(const std::vector<uint8_t>& data) {
    uint8_t first[SHA256_DIGEST_LENGTH];
    uint8_t second[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), first);
    SHA256(first, sizeof first, second);
    return std::vector<uint8_t>(second, second + sizeof second);
}

// Keeps the byte order. The input must not be longer than 32 bytes, the room in the array.
chain::Hash toHash(const std::vector<uint8_t>& v) {
    chain::Hash h{};
    std::copy(v.begin(), v.end(), h.begin());
    return h;
}

TEST(Extranonce2, Table) {
    // The value is written big-endian in exactly size bytes: 0x0102 in one byte keeps the low byte
    // 02, and 5 in nine bytes is padded with zeros on the left. Sizes above 8 matter because they
    // are wider than the 64-bit value itself.
    const struct {
        uint64_t value;
        size_t size;
        const char* want;
    } cases[] = {
        {3, 4, "00000003"},
        {0, 4, "00000000"},
        {17, 2, "0011"},
        {255, 1, "ff"},
        {0x0102, 1, "02"},
        {7, 0, ""},
        {0x0102030405060708, 8, "0102030405060708"},
        {0x0102030405060708, 3, "060708"},
        {5, 9, "000000000000000005"},
        {0x0102030405060708, 10, "00000102030405060708"},
        {1, 32, "0000000000000000000000000000000000000000000000000000000000000001"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(support::hexEncode(extranonce2(c.value, c.size)), c.want)
            << c.value << "/" << c.size;
    }
}

// The job id and the branches stay at their defaults. The time 0x01020304 has four different
// bytes, so a wrong byte order would show in the header.
Job sampleJob() {
    Job job;
    for (size_t i = 0; i < 32; ++i) job.prevHash[i] = static_cast<uint8_t>(i);
    job.coinb1 = unhex("01000000010000");
    job.coinb2 = unhex("ffffffff00");
    job.version = 0x20000000;
    job.nbits = 0x1d00ffff;
    job.ntime = 0x01020304;
    return job;
}

TEST(Coinbase, PartsJoinedWithNothingBetween) {
    Job job = sampleJob();
    EXPECT_EQ(support::hexEncode(buildCoinbase(job, unhex("aabbccdd"), unhex("00000003"))),
              "01000000010000aabbccdd00000003ffffffff00");
    // With both parts empty and no extranonce2, only the first extranonce remains.
    job.coinb1.clear();
    job.coinb2.clear();
    EXPECT_EQ(support::hexEncode(buildCoinbase(job, unhex("aabb"), {})), "aabb");
}

TEST(MerkleRoot, MatchesOpenSSL) {
    const std::vector<uint8_t> coinbase = unhex("0100000001deadbeef00000003ffffffff");
    std::vector<chain::Hash> branches;
    // Pass n tests n branches, as one is appended at the end of each pass. With none, the root is
    // simply the double hash of the coinbase.
    for (size_t n = 0; n <= 3; ++n) {
        // Expected: fold by hand with OpenSSL, current root first.
        std::vector<uint8_t> root = opensslSha256d(coinbase);
        for (const chain::Hash& b : branches) {
            // The running root goes on the left and the branch on the right; swapping them gives a
            // different hash.
            std::vector<uint8_t> pair = root;
            pair.insert(pair.end(), b.begin(), b.end());
            root = opensslSha256d(pair);
        }
        EXPECT_EQ(merkleRoot(coinbase, branches), toHash(root)) << n << " branches";
        chain::Hash next{};
        // The step of 7 makes the bytes within a branch differ and the 0x40 offset makes the
        // branches differ; sums above 255 wrap.
        for (size_t i = 0; i < 32; ++i) next[i] = static_cast<uint8_t>(0x40 * n + i * 7);
        branches.push_back(next);
    }
}

TEST(Header, FieldsAtTheirOffsets) {
    Job job = sampleJob();
    chain::Hash root{};
    // Continues the count of prevHash, so the two hashes together read 00 to 3f and a shifted or
    // swapped field stands out.
    for (size_t i = 0; i < 32; ++i) root[i] = static_cast<uint8_t>(0x20 + i);
    auto h = buildHeader(job, root);
    // The 80 bytes are version, previous hash, merkle root, time, bits and nonce. Integers are
    // little-endian, the hashes are copied as they are, and the nonce is left at zero.
    const char* want =
        "00000020"  // version 0x20000000, little-endian
        "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
        "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
        "04030201ffff001d00000000";
    EXPECT_EQ(support::hexEncode(h), want);
}

// The genesis block of the chain this header format comes from, as a job
// with its whole coinbase in coinb1 and no extranonces: known merkle root,
// known nonce, known hash.
TEST(Header, GenesisBlockFromAJob) {
    // prevHash is not set: the genesis block has no predecessor, and the test relies on a new Job
    // holding 32 zero bytes there.
    Job job;
    job.coinb1 = unhex(
        "01000000010000000000000000000000000000000000000000000000000000000000000000ffffffff4d04"
        "ffff001d0104455468652054696d65732030332f4a616e2f32303039204368616e63656c6c6f72206f6e20"
        "6272696e6b206f66207365636f6e64206261696c6f757420666f722062616e6b73ffffffff0100f2052a01"
        "000000434104678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb649f6bc3f4c"
        "ef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5fac00000000");
    job.version = 1;
    job.ntime = 0x495fab29;
    job.nbits = 0x1d00ffff;
    const chain::Hash root = merkleRoot(buildCoinbase(job, {}, {}), job.branches);
    EXPECT_EQ(support::hexEncode(root),
              "3ba3edfd7a7b12b27ac72c3e67768f617fc81bc3888a51323a9fb8aa4b1e5e4a");

    auto header = buildHeader(job, root);
    const uint32_t nonce = 0x7c2bac1d;
    // Bytes 76 to 79 hold the nonce in little-endian order, so 0x7c2bac1d is stored as 1d ac 2b
    // 7c.
    header[76] = 0x1d;
    header[77] = 0xac;
    header[78] = 0x2b;
    header[79] = 0x7c;
    auto hash = toHash(opensslSha256d(std::vector<uint8_t>(header.begin(), header.end())));
    EXPECT_EQ(support::hexEncode(hash),
              "6fe28c0ab6f1b372c1a6a246ae63f74f931e8365e15a089c68d6190000000000");
    // The hash is read as a little-endian number, so the zeros at the end of its hex text are its
    // highest digits and make it small enough.
    TargetCheck check = TargetCheck::from(mpz_class(0xffff) << 208);
    EXPECT_TRUE(check.meets(hash));

    // The kernel finds it in its aligned batch, from the midstate of the
    // header as built.
    const auto work = chain::sha256::prepareScan(buildHeader(job, root));
    // Room for a whole batch, since scan gets only a pointer and in the worst case could report
    // each nonce it tried.
    std::vector<uint32_t> found(kScanBatch);
    // Rounds down to the start of the batch; the mask works only because kScanBatch is a power of
    // two.
    const uint32_t base = nonce & ~(kScanBatch - 1);
    size_t n =
        chain::sha256::activeKernel().scan(work, base, kScanBatch, check.hiLimit, found.data());
    std::vector<uint32_t> got(found.begin(), found.begin() + static_cast<long>(n));
    // scan knows only the top word of the target, so other nonces may be reported as well. The
    // test therefore asks that the right one is among them, not that it is alone.
    EXPECT_NE(std::find(got.begin(), got.end(), nonce), got.end());
}

// One past the last nonce. Range ends are exclusive, so this value must be representable and needs
// more than 32 bits.
constexpr uint64_t kAll = uint64_t{1} << 32;

// Unit k of a worker has the extranonce2 value index + k * threads, as long as it fits in size
// bytes: with 2 threads and one byte, 1 + 127 * 2 = 255 is the last. For size 0 and three threads,
// 524288 batches split at 174762 and 349525, both rounded down, and the last worker takes the
// remainder up to kAll.
TEST(WorkUnit, Table) {
    const struct {
        uint64_t index, threads;
        int64_t size;
        uint64_t k;
        std::optional<WorkUnit> want;
    } cases[] = {
        // Every worker on its own extranonce2 searches every nonce.
        {0, 2, 4, 0, WorkUnit{0, 0, kAll}},
        {3, 4, 4, 0, WorkUnit{3, 0, kAll}},
        {255, 256, 1, 0, WorkUnit{255, 0, kAll}},
        {5, 8, 9, 0, WorkUnit{5, 0, kAll}},
        // Then index + threads, + 2*threads, ... while it fits.
        {3, 4, 4, 1, WorkUnit{7, 0, kAll}},
        {3, 4, 4, 2, WorkUnit{11, 0, kAll}},
        {1, 2, 1, 127, WorkUnit{255, 0, kAll}},
        {0, 2, 1, 128, std::nullopt},
        {1, 2, 1, 128, std::nullopt},
        {255, 256, 1, 1, std::nullopt},
        {0, 1, 1, 255, WorkUnit{255, 0, kAll}},
        {0, 1, 1, 256, std::nullopt},
        {0, 1, 2, 65535, WorkUnit{65535, 0, kAll}},
        {0, 1, 2, 65536, std::nullopt},
        {1, 3, 8, 1000, WorkUnit{3001, 0, kAll}},
        {0, 256, 32, 1000000, WorkUnit{256000000, 0, kAll}},
        // Size 0: one value shared by all, nonces split in aligned ranges.
        {0, 1, 0, 0, WorkUnit{0, 0, kAll}},
        {0, 1, 0, 1, std::nullopt},
        {0, 2, 0, 0, WorkUnit{0, 0, kAll / 2}},
        {1, 2, 0, 0, WorkUnit{0, kAll / 2, kAll}},
        {1, 2, 0, 1, std::nullopt},
        {0, 3, 0, 0, WorkUnit{0, 0, 174762ull * kScanBatch}},
        {1, 3, 0, 0, WorkUnit{0, 174762ull * kScanBatch, 349525ull * kScanBatch}},
        {2, 3, 0, 0, WorkUnit{0, 349525ull * kScanBatch, kAll}},
        {255, 256, 0, 0, WorkUnit{0, kAll - kAll / 256, kAll}},
        // Out of range arguments give nothing to do.
        {2, 2, 4, 0, std::nullopt},
        {0, 0, 4, 0, std::nullopt},
        {0, 2, -1, 0, std::nullopt},
        {0, 2, 33, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(workUnit(c.index, c.threads, c.size, c.k), c.want)
            << c.index << "/" << c.threads << " size " << c.size << " k " << c.k;
    }
}

// No two units of any workers of one job overlap, every range is aligned,
// and with one extranonce2 value the workers cover every nonce once.
TEST(WorkUnit, WorkersNeverOverlap) {
    // One byte gives 256 values, few enough to walk through them all; size 0 covers the case where
    // the nonces are split instead.
    for (int64_t size : {0, 1}) {
        for (uint64_t threads : {1, 2, 3, 5, 7, 64, 255, 256}) {
            // value -> ranges [first, end)
            std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> byValue;
            for (uint64_t i = 0; i < threads; ++i) {
                for (uint64_t k = 0;; ++k) {
                    auto u = workUnit(i, threads, size, k);
                    if (!u) break;
                    // Stops the otherwise endless loop if workUnit never runs out. The longest
                    // proper run is 256 units, for a single thread and one byte.
                    ASSERT_LT(k, 300u);
                    EXPECT_EQ(u->firstNonce % kScanBatch, 0u);
                    EXPECT_EQ(u->endNonce % kScanBatch, 0u);
                    EXPECT_LT(u->firstNonce, u->endNonce);
                    EXPECT_LE(u->endNonce, kAll);
                    byValue[u->xn2value].emplace_back(u->firstNonce, u->endNonce);
                }
            }
            // Each value must turn up, also when threads do not divide 256: with 255 threads,
            // worker 0 takes 0 and 255 and the others one value each.
            const uint64_t values = size == 0 ? 1 : 256;
            EXPECT_EQ(byValue.size(), values) << "threads " << threads << " size " << size;
            for (auto& [value, ranges] : byValue) {
                // Once sorted, each range must start where the one before ended: a smaller start
                // would be an overlap, a larger one a gap. Starting from 0 and ending at kAll then
                // proves full coverage.
                std::sort(ranges.begin(), ranges.end());
                uint64_t next = 0;
                for (auto [first, end] : ranges) {
                    EXPECT_EQ(first, next) << "threads " << threads << " value " << value;
                    next = end;
                }
                EXPECT_EQ(next, kAll) << "threads " << threads << " value " << value;
            }
        }
    }
}

}  // namespace
}  // namespace mining
