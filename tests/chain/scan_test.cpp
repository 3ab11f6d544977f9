// Every nonce-scan kernel this CPU supports, checked against OpenSSL's
// SHA-256, plus the kernel choice (VELK_KERNEL, fallbacks, self-test).
#include "chain/sha256/scan.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "chain/sha256/scan_core.h"

namespace chain::sha256 {
namespace {

// OpenSSL's low-level context lets a test start from any midstate, not only
// from one that some header produces.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
uint32_t opensslTopWord(const ScanWork& work, uint32_t nonce) {
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (int i = 0; i < 8; ++i) ctx.h[i] = work.midstate[i];
    ctx.Nl = 512;  // bits already hashed: the header's first block
    uint8_t tail[16];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            tail[4 * i + j] = static_cast<uint8_t>(work.tail[i] >> (24 - 8 * j));
    for (int j = 0; j < 4; ++j) tail[12 + j] = static_cast<uint8_t>(nonce >> (8 * j));
    SHA256_Update(&ctx, tail, sizeof tail);
    uint8_t first[32], second[32];
    SHA256_Final(first, &ctx);
    SHA256(first, sizeof first, second);
    // Bytes 28..31 read little-endian: the top 32 bits of the hash number.
    return uint32_t{second[28]} | uint32_t{second[29]} << 8 | uint32_t{second[30]} << 16 |
           uint32_t{second[31]} << 24;
}
#pragma GCC diagnostic pop

std::vector<Kernel> supportedKernels() {
    std::vector<Kernel> out;
    for (const Kernel& k : allKernels())
        if (k.supported()) out.push_back(k);
    return out;
}

// The tuning variants velk-bench compares (stream and lane-group counts
// the miner does not use by default), under the support test of the
// kernel they belong to.
std::vector<Kernel> supportedVariants() {
    static const std::string names[] = {"shani1",     "shani2",     "shani3",   "shani4",
                                        "shani5",     "shani6",     "avx512x1", "avx512x2",
                                        "avx512sha2", "avx512sha3", "armsha1",  "armsha2",
                                        "armsha3",    "armsha4",    "neon1",    "neon2"};
    const auto supportOf = [](std::string_view kernel) -> bool (*)() {
        for (const Kernel& k : allKernels())
            if (k.name == kernel) return k.supported;
        return nullptr;
    };
    struct Candidate {
        std::string_view kernel;
        ScanFn fn;
    };
    const Candidate candidates[] = {
        {"shani", detail::shaniScanFnWays(1)},
        {"shani", detail::shaniScanFnWays(2)},
        {"shani", detail::shaniScanFnWays(3)},
        {"shani", detail::shaniScanFnWays(4)},
        {"shani", detail::shaniScanFnWays(5)},
        {"shani", detail::shaniScanFnWays(6)},
        {"avx512", detail::avx512ScanFnGroups(1)},
        {"avx512", detail::avx512ScanFnGroups(2)},
        {"avx512sha", detail::avx512shaScanFnVariant(1, 2)},
        {"avx512sha", detail::avx512shaScanFnVariant(1, 3)},
        {"armsha", detail::armshaScanFnWays(1)},
        {"armsha", detail::armshaScanFnWays(2)},
        {"armsha", detail::armshaScanFnWays(3)},
        {"armsha", detail::armshaScanFnWays(4)},
        {"neon", detail::neonScanFnGroups(1)},
        {"neon", detail::neonScanFnGroups(2)},
    };
    std::vector<Kernel> out;
    for (size_t i = 0; i < std::size(candidates); ++i) {
        const auto supported = supportOf(candidates[i].kernel);
        if (candidates[i].fn && supported && supported()) {
            out.push_back({names[i], candidates[i].fn, supported});
        }
    }
    return out;
}

std::vector<uint32_t> expectedCandidates(const ScanWork& w, uint32_t first, uint32_t count,
                                         uint32_t limit) {
    std::vector<uint32_t> out;
    for (uint64_t n = first; n < uint64_t{first} + count; ++n)
        if (opensslTopWord(w, static_cast<uint32_t>(n)) <= limit)
            out.push_back(static_cast<uint32_t>(n));
    return out;
}

std::vector<uint32_t> scan(const Kernel& k, const ScanWork& w, uint32_t first, uint32_t count,
                           uint32_t limit) {
    std::vector<uint32_t> found(count + 1, 0xDEADBEEFu);
    const size_t n = k.scan(w, first, count, limit, found.data());
    EXPECT_LE(n, count);
    EXPECT_EQ(found[count], 0xDEADBEEFu) << "wrote past count";
    found.resize(n);
    return found;
}

std::array<uint8_t, 80> randomHeader(std::mt19937_64& rng) {
    std::array<uint8_t, 80> h{};
    for (auto& b : h) b = static_cast<uint8_t>(rng());
    return h;
}

ScanWork randomWork(std::mt19937_64& rng) {
    ScanWork w;
    for (auto& x : w.midstate) x = static_cast<uint32_t>(rng());
    for (auto& x : w.tail) x = static_cast<uint32_t>(rng());
    return w;
}

class KernelTest : public ::testing::TestWithParam<Kernel> {};

TEST(PrepareScan, MidstateAndTailMatchOpenSSL) {
    std::mt19937_64 rng(1);
    for (int t = 0; t < 50; ++t) {
        const auto header = randomHeader(rng);
        const ScanWork w = prepareScan(header);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        SHA256_CTX ctx;
        SHA256_Init(&ctx);
        SHA256_Update(&ctx, header.data(), 64);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(w.midstate[i], ctx.h[i]);
#pragma GCC diagnostic pop
        EXPECT_EQ(w.tail[0], uint32_t{header[64]} << 24 | uint32_t{header[65]} << 16 |
                                 uint32_t{header[66]} << 8 | header[67]);
        // The whole chain: the real double SHA-256 of the 80 bytes.
        uint8_t first[32], second[32];
        SHA256(header.data(), 80, first);
        SHA256(first, 32, second);
        const uint32_t nonce = uint32_t{header[76]} | uint32_t{header[77]} << 8 |
                               uint32_t{header[78]} << 16 | uint32_t{header[79]} << 24;
        const uint32_t top = uint32_t{second[28]} | uint32_t{second[29]} << 8 |
                             uint32_t{second[30]} << 16 | uint32_t{second[31]} << 24;
        EXPECT_EQ(opensslTopWord(w, nonce), top);
    }
}

// Random headers and midstates, random runs and limits; the limits are
// drawn from the true top words so that both sides of each boundary occur:
// a hash exactly at the limit is a candidate, at limit + 1 it is not.
TEST_P(KernelTest, MatchesOpenSSLOnRandomWork) {
    const Kernel& k = GetParam();
    std::mt19937_64 rng(42);
    for (int t = 0; t < 60; ++t) {
        const ScanWork w = (t % 2) ? randomWork(rng) : prepareScan(randomHeader(rng));
        const uint32_t count = 1 + static_cast<uint32_t>(rng() % 97);
        const uint32_t first = static_cast<uint32_t>(rng());
        const uint32_t safeFirst =
            first > 0xFFFFFFFFu - count + 1 ? 0xFFFFFFFFu - count + 1 : first;
        std::vector<uint32_t> tops;
        for (uint32_t i = 0; i < count; ++i) tops.push_back(opensslTopWord(w, safeFirst + i));
        const uint32_t pick = tops[rng() % count];
        for (uint32_t limit : {pick, pick - 1, static_cast<uint32_t>(rng()), 0u}) {
            std::vector<uint32_t> expected;
            for (uint32_t i = 0; i < count; ++i)
                if (tops[i] <= limit) expected.push_back(safeFirst + i);
            ASSERT_EQ(scan(k, w, safeFirst, count, limit), expected)
                << "trial " << t << " first " << safeFirst << " count " << count << " limit "
                << limit;
        }
        // The picked nonce itself: met at its own top word, missed one below.
        const uint32_t at =
            safeFirst +
            static_cast<uint32_t>(std::find(tops.begin(), tops.end(), pick) - tops.begin());
        EXPECT_EQ(scan(k, w, at, 1, pick), std::vector<uint32_t>{at});
        if (pick > 0) {
            EXPECT_TRUE(scan(k, w, at, 1, pick - 1).empty());
        }
    }
}

// Thousands of nonces in one long run, with a limit that passes about one
// in 64, so many candidates land in every lane position.
TEST_P(KernelTest, LongRunManyCandidates) {
    const Kernel& k = GetParam();
    std::mt19937_64 rng(7);
    for (int t = 0; t < 2; ++t) {
        const ScanWork w = prepareScan(randomHeader(rng));
        const uint32_t first = static_cast<uint32_t>(rng() >> 40);
        EXPECT_EQ(scan(k, w, first, 4000, 0x03FFFFFFu),
                  expectedCandidates(w, first, 4000, 0x03FFFFFFu));
    }
}

TEST_P(KernelTest, BatchEdgesAndEndOfNonceSpace) {
    const Kernel& k = GetParam();
    std::mt19937_64 rng(99);
    const ScanWork w = prepareScan(randomHeader(rng));
    const struct {
        uint32_t first, count;
    } runs[] = {{0, 1},
                {0, 40},
                {8191, 1},
                {8192, 1},
                {8190, 5},
                {8192 - 17, 34},
                {0xFFFFFFFFu, 1},
                {0xFFFFFFFFu - 39, 40},
                {0xFFFFFFF0u, 16},
                {0xFFFFFFFFu - 8191, 8192}};
    for (const auto& r : runs) {
        // A limit just at the smallest top word of the run: one candidate
        // (barring ties), found wherever it sits.
        uint32_t lowest = 0xFFFFFFFFu;
        for (uint64_t n = r.first; n < uint64_t{r.first} + r.count; ++n)
            lowest = std::min(lowest, opensslTopWord(w, static_cast<uint32_t>(n)));
        for (uint32_t limit : {lowest, lowest - 1, 0x0FFFFFFFu})
            EXPECT_EQ(scan(k, w, r.first, r.count, limit),
                      expectedCandidates(w, r.first, r.count, limit))
                << "first " << r.first << " count " << r.count << " limit " << limit;
    }
}

TEST_P(KernelTest, LimitAllOnesTakesEveryNonce) {
    const Kernel& k = GetParam();
    std::mt19937_64 rng(5);
    const ScanWork w = prepareScan(randomHeader(rng));
    for (uint32_t first : {0u, 8000u, 0xFFFFFFFFu - 299}) {
        const auto found = scan(k, w, first, 300, 0xFFFFFFFFu);
        ASSERT_EQ(found.size(), 300u);
        for (uint32_t i = 0; i < 300; ++i) EXPECT_EQ(found[i], first + i);
    }
    EXPECT_TRUE(scan(k, w, 123, 0, 0xFFFFFFFFu).empty());
}

TEST_P(KernelTest, PassesSelfTest) {
    EXPECT_TRUE(selfTest(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Supported, KernelTest, ::testing::ValuesIn(supportedKernels()),
                         [](const ::testing::TestParamInfo<Kernel>& p) {
                             return std::string(p.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Variants, KernelTest, ::testing::ValuesIn(supportedVariants()),
                         [](const ::testing::TestParamInfo<Kernel>& p) {
                             return std::string(p.param.name);
                         });

TEST(Kernels, GenericIsLastAndAlwaysThere) {
    const auto all = allKernels();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, "generic");
    EXPECT_TRUE(all.back().supported());
}

size_t brokenScan(const ScanWork&, uint32_t first, uint32_t count, uint32_t, uint32_t* found) {
    // Claims every nonce is a candidate whatever the limit.
    for (uint32_t i = 0; i < count; ++i) found[i] = first + i;
    return count;
}
bool yes() {
    return true;
}
bool no() {
    return false;
}

TEST(Kernels, ChoiceAndFallback) {
    const Kernel generic = allKernels().back();
    const Kernel broken{"broken", brokenScan, yes};
    const Kernel absent{"absent", generic.scan, no};
    const Kernel list[] = {absent, broken, generic};
    EXPECT_FALSE(selfTest(broken));
    // Default: the first usable kernel, skipping unsupported and broken ones.
    EXPECT_EQ(chooseKernel(list, "").name, "generic");
    EXPECT_EQ(chooseKernel(list, "nonsense").name, "generic");
    EXPECT_EQ(chooseKernel(list, "absent").name, "generic");
    EXPECT_EQ(chooseKernel(list, "broken").name, "generic");
    EXPECT_EQ(chooseKernel(list, "generic").name, "generic");

    const Kernel good{"good", generic.scan, yes};
    const Kernel list2[] = {good, absent, broken, generic};
    EXPECT_EQ(chooseKernel(list2, "").name, "good");
    // A forced kernel that cannot run falls back to the next in line.
    EXPECT_EQ(chooseKernel(list2, "absent").name, "generic");
    EXPECT_EQ(chooseKernel(list2, "generic").name, "generic");
}

// The ARM kernels' needs, read from Linux's AT_HWCAP bits as the arm64
// kernel numbers them (asm/hwcap.h): HWCAP_ASIMD is bit 1, HWCAP_SHA2 bit 6.
TEST(Kernels, ArmCapabilityBits) {
    constexpr uint64_t kAsimd = 1u << 1, kSha2 = 1u << 6, kAes = 1u << 3, kSha512 = 1u << 21;
    const struct {
        uint64_t hwcap;
        bool neon, sha2;
    } cases[] = {
        {0, false, false},
        {kAsimd, true, false},
        {kAsimd | kAes, true, false},
        {kAsimd | kSha2, true, true},
        {kAsimd | kSha2 | kAes | kSha512, true, true},
        {kSha2, false, false},  // the SHA-2 kernel runs in vector registers
        {~kSha2, true, false},
        {~uint64_t{0}, true, true},
    };
    for (const auto& c : cases) {
        const detail::ArmCaps caps = detail::armCapsFromHwcap(c.hwcap);
        EXPECT_EQ(caps.neon, c.neon) << std::hex << c.hwcap;
        EXPECT_EQ(caps.sha2, c.sha2) << std::hex << c.hwcap;
    }
}

// Which kernel the miner takes on an AArch64 CPU with given capability
// bits: the emulator here always has the SHA-2 instructions, so a CPU
// without them (the Raspberry Pi 4's) is given by its bits.
detail::ArmCaps gArmCaps;
bool givenSha2() {
    return gArmCaps.sha2;
}
bool givenNeon() {
    return gArmCaps.neon;
}

TEST(Kernels, ArmChoiceFollowsCapabilityBits) {
    std::vector<Kernel> ranked;
    for (const Kernel& k : allKernels()) {
        if (k.name == "armsha")
            ranked.push_back({k.name, k.scan, givenSha2});
        else if (k.name == "neon")
            ranked.push_back({k.name, k.scan, givenNeon});
        else if (k.name == "generic")
            ranked.push_back(k);
    }
    if (ranked.size() != 3) GTEST_SKIP() << "no ARM kernels in this build";
    EXPECT_EQ(ranked[0].name, "armsha");
    EXPECT_EQ(ranked[1].name, "neon");
    const struct {
        uint64_t hwcap;
        std::string_view chosen;
    } cases[] = {
        {(1u << 1) | (1u << 6), "armsha"},
        {1u << 1, "neon"},
        {0, "generic"},
    };
    for (const auto& c : cases) {
        gArmCaps = detail::armCapsFromHwcap(c.hwcap);
        EXPECT_EQ(chooseKernel(ranked, "").name, c.chosen) << std::hex << c.hwcap;
        // Forcing the SHA-2 kernel where it cannot run falls back in rank order.
        EXPECT_EQ(chooseKernel(ranked, "armsha").name, c.chosen) << std::hex << c.hwcap;
    }
}

TEST(Kernels, ForcingEachSupportedKernel) {
    for (const Kernel& k : allKernels()) {
        const Kernel& chosen = chooseKernel(allKernels(), k.name);
        if (k.supported())
            EXPECT_EQ(chosen.name, k.name);
        else
            EXPECT_NE(chosen.name, k.name);
    }
}

TEST(Kernels, ActiveKernelFollowsEnvironment) {
    const char* env = std::getenv("VELK_KERNEL");
    const Kernel& active = activeKernel();
    EXPECT_TRUE(active.supported());
    EXPECT_EQ(active.name, chooseKernel(allKernels(), env ? env : "").name);
    EXPECT_EQ(&activeKernel(), &active);
}

}  // namespace
}  // namespace chain::sha256
