// Every nonce-scan kernel this CPU supports, checked against OpenSSL's
// SHA-256, plus the kernel choice (VELK_KERNEL, fallbacks, self-test).
#include "chain/sha256/scan.h"
#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/dispatch/registry.h"
#include "chain/sha256/dispatch/self_test.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

// The capability-bit reading of the ARM kernels, tested on its own.
#if defined(__aarch64__)
#include "chain/sha256/dispatch/cpu_aarch64.h"
#elif defined(__arm__)
#include "chain/sha256/dispatch/cpu_arm.h"
#endif

namespace chain::sha256 {

// Test names and failure messages show a kernel by its name.
void PrintTo(const Kernel& k, std::ostream* os) {
    *os << k.name;
}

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

// Every form in the registry that this CPU can run: any of them can be
// the start-up trial's choice.
std::vector<Kernel> supported() {
    std::vector<Kernel> out;
    for (const Kernel& k : allKernels())
        if (k.supported()) out.push_back(k);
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
        const uint32_t pick = tops[static_cast<size_t>(rng() % count)];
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
                {kScanBatch - 1, 1},
                {kScanBatch, 1},
                {kScanBatch - 2, 5},
                {kScanBatch - 17, 34},
                {0xFFFFFFFFu, 1},
                {0xFFFFFFFFu - 39, 40},
                {0xFFFFFFF0u, 16},
                {0xFFFFFFFFu - (kScanBatch - 1), kScanBatch}};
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

INSTANTIATE_TEST_SUITE_P(Supported, KernelTest, ::testing::ValuesIn(supported()),
                         [](const ::testing::TestParamInfo<Kernel>& p) {
                             return std::string(p.param.name);
                         });

TEST(Kernels, GenericIsLastAndAlwaysThere) {
    const auto all = allKernels();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().name, "generic");
    EXPECT_TRUE(all.back().supported());
}

// VELK_KERNEL and velk-bench find a form by its name or its family's: each
// name must be unique, and each alias must stand for a form of the table.
TEST(Kernels, NamesAndAliasesAreUnambiguous) {
    std::set<std::string_view> names;
    for (const Kernel& k : allKernels()) EXPECT_TRUE(names.insert(k.name).second) << k.name;
    for (const KernelAlias& a : kernelAliases()) {
        if (a.name != a.form) {
            EXPECT_TRUE(names.insert(a.name).second) << a.name << " is also a form's name";
        }
        EXPECT_EQ(std::count_if(allKernels().begin(), allKernels().end(),
                                [&](const Kernel& k) { return k.name == a.form; }),
                  1)
            << a.name << " stands for " << a.form;
        EXPECT_EQ(formName(a.name), a.form);
    }
    EXPECT_EQ(formName("generic"), "generic");
    EXPECT_EQ(formName("no such kernel"), "no such kernel");
#if defined(__x86_64__)
    EXPECT_EQ(formName("avx512"), "avx512x2");
    EXPECT_EQ(formName("shani"), "shani5");
#endif
}

// velk-bench reads the code of a step of so many nonces: each form says
// how many.
TEST(Kernels, EveryFormSaysItsNoncesPerStep) {
    for (const Kernel& k : allKernels()) EXPECT_GE(k.step, 1u) << k.name;
}

TEST(Kernels, EveryEntryIsNamedAndDescribed) {
    for (const Kernel& k : allKernels()) {
        EXPECT_FALSE(k.name.empty());
        EXPECT_FALSE(k.description.empty()) << k.name;
        EXPECT_EQ(k.description.find('\n'), std::string_view::npos) << k.name;
        EXPECT_NE(k.scan, nullptr) << k.name;
        EXPECT_EQ(k.needs & ~kKnownCaps, 0u) << k.name;  // each need has a name
    }
}

// What a fake form needs: nothing, or a set no processor reports.
constexpr Caps yes = 0;
constexpr Caps no = Caps{1} << 31;

// The portable kernel, through the registry, for the fakes below.
size_t genericScan(const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit,
                   uint32_t* found) {
    return allKernels().back().scan(w, first, count, limit, found);
}

// Claims every nonce is a candidate whatever the limit.
size_t brokenScan(const ScanWork&, uint32_t first, uint32_t count, uint32_t, uint32_t* found) {
    for (uint32_t i = 0; i < count; ++i) found[i] = first + i;
    return count;
}

// Faults a real kernel could have, each of which the self-test must catch.
TEST(Kernels, SelfTestRejectsFaultyKernels) {
    const struct {
        const char* fault;
        ScanFn scan;
    } faulty[] = {
        {"ignores the limit", brokenScan},
        {"finds nothing",
         [](const ScanWork&, uint32_t, uint32_t, uint32_t, uint32_t*) -> size_t { return 0; }},
        {"drops the last nonce of a run",
         [](const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit, uint32_t* found) {
             return count ? genericScan(w, first, count - 1, limit, found) : 0;
         }},
        {"stops at a batch edge",
         [](const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit, uint32_t* found) {
             const uint64_t edge = (uint64_t{first} / kScanBatch + 1) * kScanBatch;
             const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, edge);
             return genericScan(w, first, static_cast<uint32_t>(end - first), limit, found);
         }},
        {"misses the end of the nonce space",
         [](const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit, uint32_t* found) {
             const uint64_t end = std::min<uint64_t>(uint64_t{first} + count, 0xFFFFFF00u);
             return end > first
                        ? genericScan(w, first, static_cast<uint32_t>(end - first), limit, found)
                        : 0;
         }},
        {"takes the limit as exclusive",
         [](const ScanWork& w, uint32_t first, uint32_t count, uint32_t limit, uint32_t* found) {
             return limit ? genericScan(w, first, count, limit - 1, found) : 0;
         }},
    };
    EXPECT_TRUE(selfTest({"generic", "through the registry", genericScan, yes}));
    for (const auto& f : faulty)
        EXPECT_FALSE(selfTest({"faulty", f.fault, f.scan, yes})) << f.fault;
}

// The choice from four fake kernels ranked a, b, c, d, against answers
// worked out by hand: which ones the CPU supports ('y') and which pass the
// self-test ('p'; 'f' for a kernel that gives wrong candidates).
TEST(Kernels, ChoiceFollowsRankSupportAndSelfTest) {
    const struct {
        const char* forced;
        const char* supported;  // a b c d
        const char* passes;
        const char* chosen;
    } cases[] = {
        // No choice forced: the fastest kernel that can run and works.
        {"", "yyyy", "pppp", "a"},
        {"", "nyyy", "pppp", "b"},
        {"", "yyyy", "fppp", "b"},
        {"", "nyyy", "pfpp", "c"},
        {"", "nnny", "pppp", "d"},
        // A name that is not in the list changes nothing.
        {"nonsense", "yyyy", "pppp", "a"},
        {"nonsense", "nyyy", "fffp", "d"},
        {"A", "yyyy", "pppp", "a"},
        // A forced kernel that can run is taken, even over faster ones.
        {"a", "yyyy", "pppp", "a"},
        {"c", "yyyy", "pppp", "c"},
        {"d", "yyyy", "pppp", "d"},
        // One that cannot falls to the next in rank, never to a faster one.
        {"b", "ynyy", "pppp", "c"},
        {"b", "yyyy", "pfpp", "c"},
        {"b", "ynyy", "ppfp", "d"},
        {"a", "nyyy", "pfpp", "c"},
        // The last kernel is the last resort, whatever it says of itself.
        {"", "nnnn", "pppp", "d"},
        {"", "yyyy", "ffff", "d"},
        {"c", "yyyn", "pppp", "c"},
        {"c", "yynn", "pppp", "d"},
    };
    const char* const names[] = {"a", "b", "c", "d"};
    for (const auto& c : cases) {
        std::vector<Kernel> ranked;
        for (size_t i = 0; i < 4; ++i)
            ranked.push_back({names[i], "fake", c.passes[i] == 'p' ? genericScan : brokenScan,
                              c.supported[i] == 'y' ? yes : no});
        EXPECT_EQ(chooseKernel(ranked, c.forced).name, c.chosen)
            << "forced '" << c.forced << "', supported " << c.supported << ", self-test "
            << c.passes;
    }
}

#ifdef __aarch64__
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
TEST(Kernels, ArmChoiceFollowsCapabilityBits) {
    const std::span<const Kernel> ranked = allKernels();
    ASSERT_EQ(ranked.front().name, "armsha3");
    const struct {
        uint64_t hwcap;
        std::string_view chosen;
    } cases[] = {
        {(1u << 1) | (1u << 6), "armsha3"},
        {1u << 1, "neon1"},
        {0, "generic"},
    };
    for (const auto& c : cases) {
        const Caps have = detail::armCapBits(detail::armCapsFromHwcap(c.hwcap));
        EXPECT_EQ(chooseKernel(ranked, "", have).name, c.chosen) << std::hex << c.hwcap;
        // Forcing the SHA-2 kernel where it cannot run falls back in rank order.
        EXPECT_EQ(chooseKernel(ranked, formName("armsha"), have).name, c.chosen)
            << std::hex << c.hwcap;
    }
}
#elif defined(__arm__)
// 32-bit ARM Linux numbers its bits apart from arm64's, in two words
// (asm/hwcap.h of arch/arm): HWCAP_NEON is bit 12 of AT_HWCAP, HWCAP2_SHA2
// bit 3 of AT_HWCAP2. Bits of the other word, or arm64's numbers, must not
// be taken for them.
constexpr uint64_t kHwcapNeon = 1u << 12, kHwcap2Sha2 = 1u << 3;

TEST(Kernels, Arm32CapabilityWords) {
    // Neighbours: HWCAP_VFPv3 (13), HWCAP_VFPD32 (19); HWCAP2_SHA1 (2),
    // HWCAP2_AES (0), HWCAP2_CRC32 (4).
    constexpr uint64_t kVfp3 = 1u << 13, kVfpD32 = 1u << 19;
    constexpr uint64_t kSha1 = 1u << 2, kAes = 1u << 0, kCrc32 = 1u << 4;
    constexpr uint64_t kArm64Asimd = 1u << 1, kArm64Sha2 = 1u << 6;
    const struct {
        uint64_t hwcap, hwcap2;
        Caps caps;
    } cases[] = {
        {0, 0, 0},
        {kHwcapNeon, 0, kCapNeon},
        {kHwcapNeon | kVfp3 | kVfpD32, kAes | kSha1 | kCrc32, kCapNeon},
        {kHwcapNeon, kHwcap2Sha2, kCapNeon | kCapArmSha2},
        {kHwcapNeon | kVfp3, kAes | kSha1 | kHwcap2Sha2 | kCrc32, kCapNeon | kCapArmSha2},
        {0, kHwcap2Sha2, 0},  // the SHA-2 kernel runs in NEON registers
        {kHwcap2Sha2, 0, 0},  // SHA2's number in the wrong word
        {kVfp3 | kVfpD32, ~uint64_t{0}, 0},
        {kArm64Asimd | kArm64Sha2, kArm64Sha2, 0},
        {~kHwcapNeon, ~uint64_t{0}, 0},
        {~uint64_t{0}, ~kHwcap2Sha2, kCapNeon},
        {~uint64_t{0}, ~uint64_t{0}, kCapNeon | kCapArmSha2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detail::armCapsFromHwcaps(c.hwcap, c.hwcap2), c.caps)
            << std::hex << c.hwcap << " " << c.hwcap2;
}

// Which kernel the miner takes on a 32-bit ARM CPU with given capability
// words: the Raspberry Pi 2, 3 and 4 have NEON and no SHA-2 instructions,
// an ARMv7 core may lack NEON too. The choice runs the chosen kernel's
// self-test, so only the words this CPU could have reported are tried
// (the emulated CPU models differ in what they have).
TEST(Kernels, Arm32ChoiceFollowsCapabilityWords) {
    const std::span<const Kernel> ranked = allKernels();
    ASSERT_EQ(ranked.front().name, "armsha2");
    const struct {
        uint64_t hwcap, hwcap2;
        std::string_view chosen;
    } cases[] = {
        {kHwcapNeon, kHwcap2Sha2, "armsha2"},
        {kHwcapNeon, 0, "neon1"},
        {0, 0, "generic"},
    };
    int tried = 0;
    for (const auto& c : cases) {
        const Caps have = detail::armCapsFromHwcaps(c.hwcap, c.hwcap2);
        if ((have & ~cpuCaps()) != 0) continue;
        ++tried;
        EXPECT_EQ(chooseKernel(ranked, "", have).name, c.chosen) << std::hex << c.hwcap;
        // Forcing a kernel the CPU cannot run falls back in rank order.
        EXPECT_EQ(chooseKernel(ranked, formName("armsha"), have).name, c.chosen)
            << std::hex << c.hwcap;
    }
    EXPECT_GE(tried, 1);  // generic's case, on any CPU
}
#endif

TEST(Kernels, ForcingEachSupportedKernel) {
    for (const Kernel& k : allKernels()) {
        const Kernel& chosen = chooseKernel(allKernels(), k.name);
        if (k.supported())
            EXPECT_EQ(chosen.name, k.name);
        else
            EXPECT_NE(chosen.name, k.name);
    }
    for (const KernelAlias& a : kernelAliases()) {
        const Kernel* form = nullptr;
        for (const Kernel& k : allKernels())
            if (k.name == a.form) form = &k;
        ASSERT_NE(form, nullptr) << a.name;
        if (form->supported()) {
            EXPECT_EQ(chooseKernel(allKernels(), formName(a.name)).name, a.form);
        }
    }
}

// Whatever the choice, the miner runs a form this CPU can run and that
// works, the same one on every call; VELK_KERNEL naming such a form or its
// family (as when the tests are run with it set) makes it that one.
TEST(Kernels, ActiveKernelIsARunnableForm) {
    const Kernel& active = activeKernel();
    const auto all = allKernels();
    EXPECT_TRUE(&active >= all.data() && &active < all.data() + all.size()) << active.name;
    EXPECT_TRUE(active.supported());
    EXPECT_TRUE(selfTest(active));
    EXPECT_EQ(&activeKernel(), &active);
    if (const char* env = std::getenv("VELK_KERNEL")) {
        for (const Kernel& k : all) {
            if (k.name == formName(env) && k.supported()) {
                EXPECT_EQ(active.name, formName(env));
            }
        }
    }
}

}  // namespace
}  // namespace chain::sha256
