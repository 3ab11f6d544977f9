// Kernel registry, CPU feature detection, the nonce-independent set-up of a
// scan, and the self-test every kernel passes before the miner trusts it.
#include "chain/sha256/scan.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "chain/sha256/constants.h"
#include "chain/sha256/scan_core.h"
#include "chain/sha256/sha256.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define VELK_X86 1
#endif
#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#define VELK_AARCH64_LINUX 1
#endif

namespace chain::sha256 {
namespace {

struct CpuFeatures {
    bool sha = false;
    bool avx2 = false;
    bool avx512 = false;
    detail::ArmCaps arm;
};

CpuFeatures detectCpu() {
    CpuFeatures f;
#ifdef VELK_AARCH64_LINUX
    f.arm = detail::armCapsFromHwcap(getauxval(AT_HWCAP));
#endif
#ifdef VELK_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    const bool osxsave = (c & (1u << 27)) != 0;
    const bool avx = (c & (1u << 28)) != 0;
    uint64_t xcr0 = 0;
    if (osxsave) {
        uint32_t lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = uint64_t{hi} << 32 | lo;
    }
    // The OS saves the YMM state (bits 1, 2) and, for AVX-512, the opmask
    // and upper ZMM state (bits 5, 6, 7).
    const bool osYmm = (xcr0 & 0x6) == 0x6;
    const bool osZmm = (xcr0 & 0xE6) == 0xE6;
    if (__get_cpuid_max(0, nullptr) < 7) return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.sha = (b & (1u << 29)) != 0 && sse41 && ssse3;
    f.avx2 = avx && osYmm && (b & (1u << 5)) != 0;
    f.avx512 = f.avx2 && osZmm && (b & (1u << 16)) != 0;  // AVX512F
#endif
    return f;
}

const CpuFeatures& cpu() {
    static const CpuFeatures f = detectCpu();
    return f;
}

bool always() {
    return true;
}
bool hasSha() {
    return cpu().sha;
}
bool hasAvx2() {
    return cpu().avx2;
}
bool hasAvx512() {
    return cpu().avx512;
}
bool hasAvx512Sha() {
    return cpu().avx512 && cpu().sha;
}
bool hasArmSha() {
    return cpu().arm.sha2;
}
bool hasNeon() {
    return cpu().arm.neon;
}

// The top 32 bits of the hash number of header with the given nonce, the
// plain way: two full SHA-256 of the 80 bytes.
uint32_t referenceTopWord(const std::array<uint8_t, 80>& header, uint32_t nonce) {
    std::array<uint8_t, 64> block{};
    std::array<uint32_t, 8> state = kInitialState;
    compress(state, header.data());
    for (int i = 0; i < 12; ++i) block[i] = header[64 + i];
    for (int i = 0; i < 4; ++i) block[12 + i] = static_cast<uint8_t>(nonce >> (8 * i));
    block[16] = 0x80;
    block[62] = 0x02;  // 640 bits
    block[63] = 0x80;
    compress(state, block.data());

    block.fill(0);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            block[4 * i + j] = static_cast<uint8_t>(state[i] >> (24 - 8 * j));
    block[32] = 0x80;
    block[62] = 0x01;  // 256 bits
    state = kInitialState;
    compress(state, block.data());
    return __builtin_bswap32(state[7]);
}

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

namespace detail {

ArmCaps armCapsFromHwcap(uint64_t hwcap) {
    // HWCAP_ASIMD and HWCAP_SHA2 of the kernel's arm64 asm/hwcap.h.
    constexpr uint64_t kAsimd = uint64_t{1} << 1, kSha2 = uint64_t{1} << 6;
    ArmCaps c;
    c.neon = (hwcap & kAsimd) != 0;
    c.sha2 = c.neon && (hwcap & kSha2) != 0;
    return c;
}

ScanPrep makePrep(const ScanWork& work) {
    ScanPrep p{};
    uint32_t s[8];
    for (int i = 0; i < 8; ++i) s[i] = p.mid[i] = work.midstate[i];
    const uint32_t w0 = work.tail[0], w1 = work.tail[1], w2 = work.tail[2];
    for (int i = 0; i < 3; ++i) p.tail[i] = work.tail[i];
    const uint32_t w[3] = {w0, w1, w2};
    for (int r = 0; r < 3; ++r) {
        const uint32_t t1 = s[7] + bigSigma1(s[4]) + choose(s[4], s[5], s[6]) + kK[r] + w[r];
        const uint32_t t2 = bigSigma0(s[0]) + majority(s[0], s[1], s[2]);
        for (int i = 7; i > 0; --i) s[i] = s[i - 1];
        s[4] += t1;
        s[0] = t1 + t2;
    }
    const uint32_t t1 = s[7] + bigSigma1(s[4]) + choose(s[4], s[5], s[6]) + kK[3];
    const uint32_t t2 = bigSigma0(s[0]) + majority(s[0], s[1], s[2]);
    p.s4[0] = t1 + t2;
    p.s4[1] = s[0];
    p.s4[2] = s[1];
    p.s4[3] = s[2];
    p.s4[4] = s[3] + t1;
    p.s4[5] = s[4];
    p.s4[6] = s[5];
    p.s4[7] = s[6];

    p.w16 = smallSigma0(w1) + w0;
    p.w17 = smallSigma1(640u) + smallSigma0(w2) + w1;
    p.kw16 = p.w16 + kK[16];
    p.kw17 = p.w17 + kK[17];
    p.c18 = smallSigma1(p.w16) + w2;
    p.c19 = smallSigma1(p.w17) + smallSigma0(0x80000000u);
    p.c31 = smallSigma0(p.w16) + 640u;
    p.c32 = smallSigma0(p.w17) + p.w16;
    return p;
}

}  // namespace detail

ScanWork prepareScan(const std::array<uint8_t, 80>& header) {
    ScanWork w;
    w.midstate = kInitialState;
    compress(w.midstate, header.data());
    for (int i = 0; i < 3; ++i) w.tail[i] = loadBigEndian(header.data() + 64 + 4 * i);
    return w;
}

std::span<const Kernel> allKernels() {
    // Ranked by velk-bench on an AMD EPYC (Zen 5) that has all three
    // instruction sets, in nonces per second on one core relative to
    // OpenSSL's single-stream SHA-256: avx512sha 3.0, avx512 2.9, shani 2.1,
    // avx2 1.0, generic 0.18. On AArch64, by the estimate in the README:
    // armsha, then neon, then generic.
    struct List {
        std::array<Kernel, 7> k;
        size_t n = 0;
    };
    static const List list = [] {
        List l;
        if (ScanFn f = detail::avx512shaScanFn()) l.k[l.n++] = {"avx512sha", f, hasAvx512Sha};
        if (ScanFn f = detail::avx512ScanFn()) l.k[l.n++] = {"avx512", f, hasAvx512};
        if (ScanFn f = detail::shaniScanFn()) l.k[l.n++] = {"shani", f, hasSha};
        if (ScanFn f = detail::avx2ScanFn()) l.k[l.n++] = {"avx2", f, hasAvx2};
        if (ScanFn f = detail::armshaScanFn()) l.k[l.n++] = {"armsha", f, hasArmSha};
        if (ScanFn f = detail::neonScanFn()) l.k[l.n++] = {"neon", f, hasNeon};
        l.k[l.n++] = {"generic", detail::scanGeneric, always};
        return l;
    }();
    return {list.k.data(), list.n};
}

bool selfTest(const Kernel& k) {
    TestRng rng{0x9e3779b97f4a7c15ull};
    std::array<uint8_t, 80> header{};
    // Runs of odd lengths and at both ends of the nonce space, so partial
    // vectors and the last nonce are covered.
    const struct {
        uint32_t first, count;
    } ranges[] = {{0, 203}, {8192 - 37, 75}, {0xFFFFFFFFu - 100, 101}, {0x12345678u, 64}};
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

const Kernel& activeKernel() {
    static const Kernel& k = []() -> const Kernel& {
        const char* env = std::getenv("VELK_KERNEL");
        return chooseKernel(allKernels(), env ? env : "");
    }();
    return k;
}

}  // namespace chain::sha256
