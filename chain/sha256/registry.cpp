// The kernel registry: every kernel form built for this processor, listed
// once with its name and description; the self-test each one passes
// against the portable SHA-256 before the miner trusts it; and the choice
// of the one the miner runs, made once at start-up.
//
// Adding a kernel: its scan function and, for a new instruction set, the
// support check in kernel_parts.h; its file and flags in kernels.cmake;
// one entry in kTable below, inside the guard of its instruction set
// (VELK_KERNELS_<SET>, which kernels.cmake defines for this file when it
// builds that set's files).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "chain/sha256/constants.h"
#include "chain/sha256/kernel_parts.h"
#include "chain/sha256/reference.h"
#include "chain/sha256/scan.h"
#include "chain/sha256/sha256.h"
#include "chain/sha256/trial.h"

namespace chain::sha256 {
namespace {

// The parts this file assembles; nothing else names them.
using namespace detail;

constexpr KernelKind kRanked = KernelKind::ranked;
constexpr KernelKind kVariant = KernelKind::variant;

bool always() {
    return true;
}

// Within each instruction set the ranked kernels stand fastest first, and
// each ranked kernel is the variant that ran fastest, by measurement with
// velk-bench (--variants; the figures are in the README); generic closes
// the table as everyone's last resort. A variant runs only in velk-bench
// and the tests; the ranked kernel it equals says so.
constexpr Kernel kTable[] = {
#ifdef VELK_KERNELS_X86
    {"avx512sha", "16 AVX-512 lanes with 2 SHA-extension streams beside them (avx512sha2)",
     scanAvx512Sha<2>, supportsAvx512Sha, kRanked, 18},
    {"avx512", "two interleaved groups of 16 AVX-512 lanes (avx512x2)", scanAvx512x2,
     supportsAvx512, kRanked, 32},
    {"shani", "SHA extensions, 5 nonces interleaved (shani5)", scanShani<5>, supportsShani, kRanked,
     5},
    {"avx2", "8 AVX2 lanes", scanAvx2, supportsAvx2, kRanked, 8},
    {"shani1", "SHA extensions, one nonce at a time", scanShani<1>, supportsShani, kVariant, 1},
    {"shani2", "SHA extensions, 2 nonces interleaved", scanShani<2>, supportsShani, kVariant, 2},
    {"shani3", "SHA extensions, 3 nonces interleaved", scanShani<3>, supportsShani, kVariant, 3},
    {"shani4", "SHA extensions, 4 nonces interleaved", scanShani<4>, supportsShani, kVariant, 4},
    {"shani5", "SHA extensions, 5 nonces interleaved", scanShani<5>, supportsShani, kVariant, 5},
    {"shani6", "SHA extensions, 6 nonces interleaved", scanShani<6>, supportsShani, kVariant, 6},
    {"avx512x1", "one group of 16 AVX-512 lanes", scanAvx512x1, supportsAvx512, kVariant, 16},
    {"avx512x2", "two interleaved groups of 16 AVX-512 lanes", scanAvx512x2, supportsAvx512,
     kVariant, 32},
    {"avx512sha1", "16 AVX-512 lanes with one SHA-extension stream beside them", scanAvx512Sha<1>,
     supportsAvx512Sha, kVariant, 17},
    {"avx512sha2", "16 AVX-512 lanes with 2 SHA-extension streams beside them", scanAvx512Sha<2>,
     supportsAvx512Sha, kVariant, 18},
#endif
#ifdef VELK_KERNELS_AARCH64
    {"armsha", "the SHA-2 instructions, 3 nonces interleaved (armsha3)", scanArmSha<3>,
     supportsArmSha, kRanked, 3},
    {"neon", "one group of 4 Advanced SIMD lanes (neon1)", scanNeon1, supportsNeon, kRanked, 4},
    {"armsha1", "the SHA-2 instructions, one nonce at a time", scanArmSha<1>, supportsArmSha,
     kVariant, 1},
    {"armsha2", "the SHA-2 instructions, 2 nonces interleaved", scanArmSha<2>, supportsArmSha,
     kVariant, 2},
    {"armsha3", "the SHA-2 instructions, 3 nonces interleaved", scanArmSha<3>, supportsArmSha,
     kVariant, 3},
    {"armsha4", "the SHA-2 instructions, 4 nonces interleaved", scanArmSha<4>, supportsArmSha,
     kVariant, 4},
    {"neon1", "one group of 4 Advanced SIMD lanes", scanNeon1, supportsNeon, kVariant, 4},
    {"neon2", "two interleaved groups of 4 Advanced SIMD lanes", scanNeon2, supportsNeon, kVariant,
     8},
#endif
    {"generic", "portable C++, one nonce at a time", scanGeneric, always, kRanked, 1},
};

// Whether a speed trial picks among the usable kernels. On x86 the ranking
// was measured on one vendor's cores and turns upside down on another's
// (the mixed AVX-512 and SHA-extension kernel); on AArch64 it follows the
// instruction sets alone, and a trial under an emulator would only time
// the emulator.
#ifdef VELK_KERNELS_X86
constexpr bool kTrialDecides = true;
#else
constexpr bool kTrialDecides = false;
#endif

constexpr size_t kRankedCount =
    static_cast<size_t>(std::count_if(std::begin(kTable), std::end(kTable), [](const Kernel& k) {
        return k.kind == KernelKind::ranked;
    }));

// The table with the ranked kernels first, in their order, then the
// variants.
constexpr std::array<Kernel, std::size(kTable)> kKernels = [] {
    std::array<Kernel, std::size(kTable)> out{};
    size_t n = 0;
    for (const KernelKind kind : {KernelKind::ranked, KernelKind::variant})
        for (const Kernel& k : kTable)
            if (k.kind == kind) out[n++] = k;
    return out;
}();

constexpr bool namesAreUnique() {
    for (size_t i = 0; i < kKernels.size(); ++i)
        for (size_t j = i + 1; j < kKernels.size(); ++j)
            if (kKernels[i].name == kKernels[j].name) return false;
    return true;
}
static_assert(kKernels[kRankedCount - 1].name == "generic", "generic must be the last resort");
static_assert(namesAreUnique(), "VELK_KERNEL and velk-bench find a kernel by its name");

// A fixed pseudo-random byte stream (xorshift), so the self-test is the
// same on every run.
struct TestRng {
    uint64_t x;
    uint32_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint32_t>(x >> 32);
    }
};

// Runs k over [first, first + count) with several limits drawn from the
// true top words and compares with the expected candidates.
bool checkRange(const Kernel& k, const std::array<uint8_t, 80>& header, uint32_t first,
                uint32_t count) {
    const ScanWork work = prepareScan(header);
    std::vector<uint32_t> top(count);
    uint32_t lowest = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        top[i] = referenceTopWord(header, first + i);
        if (top[i] < lowest) lowest = top[i];
    }
    const uint32_t limits[] = {0xFFFFFFFFu,    0,          lowest, lowest - 1, top[count / 2],
                               top[count - 1], 0x7FFFFFFFu};
    std::vector<uint32_t> found(count), expected;
    for (uint32_t limit : limits) {
        expected.clear();
        for (uint32_t i = 0; i < count; ++i)
            if (top[i] <= limit) expected.push_back(first + i);
        const size_t n = k.scan(work, first, count, limit, found.data());
        if (n != expected.size()) return false;
        for (size_t i = 0; i < n; ++i)
            if (found[i] != expected[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const Kernel> allKernels() {
    return kKernels;
}

std::span<const Kernel> rankedKernels() {
    return std::span<const Kernel>(kKernels).first(kRankedCount);
}

bool selfTest(const Kernel& k) {
    TestRng rng{0x9e3779b97f4a7c15ull};
    std::array<uint8_t, 80> header{};
    // Runs of odd lengths, across a batch edge and at both ends of the
    // nonce space, so partial vectors and the last nonce are covered.
    const struct {
        uint32_t first, count;
    } ranges[] = {{0, 203}, {kScanBatch - 37, 75}, {0xFFFFFFFFu - 100, 101}, {0x12345678u, 64}};
    for (const auto& r : ranges) {
        for (auto& b : header) b = static_cast<uint8_t>(rng.next());
        if (!checkRange(k, header, r.first, r.count)) return false;
    }
    return true;
}

const Kernel& chooseKernel(std::span<const Kernel> ranked, std::string_view forced) {
    size_t start = 0;
    for (size_t i = 0; i < ranked.size(); ++i)
        if (!forced.empty() && ranked[i].name == forced) start = i;
    for (size_t i = start; i < ranked.size(); ++i)
        if (ranked[i].supported() && selfTest(ranked[i])) return ranked[i];
    return ranked.back();
}

const Kernel& fastestUsable(std::span<const Kernel> ranked, const TrialOptions& options) {
    std::vector<const Kernel*> usable;
    std::vector<ScanFn> scans;
    for (const Kernel& k : ranked) {
        if (k.supported() && selfTest(k)) {
            usable.push_back(&k);
            scans.push_back(k.scan);
        }
    }
    if (usable.empty()) return ranked.back();
    if (usable.size() == 1) return *usable.front();
    const std::vector<double> rates = trialRates(scans, options);
    return *usable[pickFastest(rates, options.margin)];
}

const Kernel& activeKernel() {
    static const Kernel& k = []() -> const Kernel& {
        const char* env = std::getenv("VELK_KERNEL");
        if (env && *env) return chooseKernel(rankedKernels(), env);
        if (kTrialDecides) return fastestUsable(rankedKernels());
        return chooseKernel(rankedKernels(), "");
    }();
    return k;
}

}  // namespace chain::sha256
