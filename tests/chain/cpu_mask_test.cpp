// The hiding of instruction sets (VELK_CPU_MASK): the names, what a CPU
// with some sets hidden can use, and, in the runs of these tests with the
// variable set (the chain.masked ctest entries), the kernels and the
// choice as on a CPU without them.
#include "chain/sha256/dispatch/cpu_mask.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "chain/sha256/dispatch/choice.h"
#include "chain/sha256/dispatch/registry.h"

namespace {

using namespace chain::sha256;

constexpr uint32_t kSha = kCapShaExt | kCapArmSha2;
constexpr uint32_t kAllCaps = kCapAvx2 | kCapAvx512 | kCapShaExt | kCapNeon | kCapArmSha2;

TEST(CpuMask, Names) {
    const struct {
        std::string_view text;
        uint32_t hidden;
        bool ok;
    } cases[] = {
        {"", 0, true},
        {"avx512", kCapAvx512, true},
        {"avx512,sha", kCapAvx512 | kSha, true},
        {"sha,avx512", kCapAvx512 | kSha, true},
        {"avx512,avx2,sha", kCapAvx512 | kCapAvx2 | kSha, true},
        {"neon", kCapNeon, true},
        {"avx,bmi2", kCapAvx | kCapBmi2, true},
        {"sha,sha", kSha, true},
        // A misspelt name would otherwise measure the CPU unmasked.
        {"avx-512", 0, false},
        {"AVX512", 0, false},
        {"avx512,shani", 0, false},
        {"avx512,", 0, false},
        {",avx512", 0, false},
        {"avx512 ,sha", 0, false},
    };
    for (const auto& c : cases) {
        const CpuMask m = parseCpuMask(c.text);
        EXPECT_EQ(m.error.empty(), c.ok) << "'" << c.text << "': " << m.error;
        EXPECT_EQ(m.hidden, c.hidden) << "'" << c.text << "'";
    }
    EXPECT_EQ(parseCpuMask("avx2,bogus").error,
              "unknown instruction set 'bogus' (known: avx512, avx2, avx, bmi2, sha, neon)");
    EXPECT_EQ(cpuMaskNames(kCapAvx512 | kSha), "avx512,sha");
    EXPECT_EQ(cpuMaskNames(kCapArmSha2), "sha");
    EXPECT_EQ(cpuMaskNames(0), "");
}

TEST(CpuMask, HidingOnlyTakesAway) {
    constexpr uint32_t kZen5 = kCapAvx2 | kCapAvx512 | kCapShaExt;
    constexpr uint32_t kArm = kCapNeon | kCapArmSha2;
    const struct {
        uint32_t detected, hidden, visible;
    } cases[] = {
        {kZen5, 0, kZen5},
        {kZen5, kCapAvx512, kCapAvx2 | kCapShaExt},
        {kZen5, kCapAvx512 | kSha, kCapAvx2},
        // AVX-512 without AVX2 is a CPU nobody makes.
        {kZen5, kCapAvx2, kCapShaExt},
        {kZen5, kCapAvx2 | kSha, 0},
        // Hiding AVX2 leaves AVX (the VEX-encoded SHA forms); hiding AVX
        // takes everything on its register state with it (an Atom).
        {kZen5 | kCapAvx | kCapBmi2, kCapAvx2, kCapAvx | kCapBmi2 | kCapShaExt},
        {kZen5 | kCapAvx | kCapBmi2, kCapAvx, kCapBmi2 | kCapShaExt},
        {kZen5 | kCapAvx | kCapBmi2, kCapBmi2, kZen5 | kCapAvx},
        // Sets of the other processor family change nothing.
        {kZen5, kCapNeon, kZen5},
        {kArm, kCapAvx512 | kCapAvx2, kArm},
        {kArm, kSha, kCapNeon},
        // ARM's SHA-2 kernels keep their state in vector registers.
        {kArm, kCapNeon, 0},
        // Nothing hidden appears on a CPU without it.
        {kCapAvx2, kCapAvx512, kCapAvx2},
        {0, kAllCaps, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(visibleCaps(c.detected, c.hidden), c.visible)
            << std::hex << c.detected << " less " << c.hidden;
    for (uint32_t detected = 0; detected <= kAllCaps; ++detected) {
        for (uint32_t hidden = 0; hidden <= kAllCaps; ++hidden) {
            const uint32_t v = visibleCaps(detected, hidden);
            EXPECT_EQ(v & ~detected, 0u) << std::hex << detected << " less " << hidden;
            EXPECT_EQ(v & hidden, 0u) << std::hex << detected << " less " << hidden;
        }
    }
}

// The sets a mask takes away: those it names and those that build on
// them, as they would be from a CPU that has every set.
Caps gone(Caps hidden) {
    return kKnownCaps & ~visibleCaps(kKnownCaps, hidden);
}

// With VELK_CPU_MASK set, no form on a hidden set is supported, chosen or
// forced; the other tests of this program then run the self-test, the
// comparisons and the trial over the forms left, the ones a CPU without
// those sets chooses from.
TEST(CpuMask, HiddenFormsAreNeverRun) {
    const uint32_t hidden = gone(hiddenCpuCaps());
    if (hidden == 0) GTEST_SKIP() << "VELK_CPU_MASK hides nothing in this run";
    for (const Kernel& k : allKernels()) {
        if ((k.needs & hidden) == 0) continue;
        EXPECT_FALSE(k.supported()) << k.name;
        EXPECT_NE(chooseKernel(allKernels(), k.name).name, k.name);
    }
    EXPECT_EQ(activeKernel().needs & hidden, 0u) << activeKernel().name;
    EXPECT_EQ(fastestUsable(allKernels()).needs & hidden, 0u);
}

}  // namespace
