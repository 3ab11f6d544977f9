// velk-bench --units (units.h): blocks of independent instructions of each
// kind, alone and side by side, in core cycles per block; and the mode
// itself (modes.h).
#include "tools/bench/units.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/bench/modes.h"

#if defined(__x86_64__)

#include "chain/sha256/dispatch/caps.h"

namespace velkbench {
namespace {

// Each kind writes its own registers from sources that the kinds paired
// with it never write, so that there is no dependency chain worth the name
// within a kind or between two (sha256rnds2 and sha256msg1/2 also read their
// destination: eight and six chains, longer than the instruction's latency;
// the message blocks reuse the VEX blocks' registers and are paired only
// with sha256rnds2).
//   sha   8 sha256rnds2, legacy SSE: xmm1..8 from xmm9 and xmm0
//   msg1  6 sha256msg1 (msg2 likewise): xmm10..15 from xmm9
//   x128  24 VEX-128 vpaddd/vpxor: xmm10..14 from xmm9 and xmm15
//   y256  the same on ymm: their upper halves dirty
//   z512  24 EVEX vpaddd/vpxord on zmm20..27 from zmm16 and zmm17
//   gpr   24 scalar rorx/andn/add/xor: r8..r15 from rax..rdi
#define VB_SHA8                                                                    \
    "sha256rnds2 %%xmm0, %%xmm9, %%xmm1\n\tsha256rnds2 %%xmm0, %%xmm9, %%xmm2\n\t" \
    "sha256rnds2 %%xmm0, %%xmm9, %%xmm3\n\tsha256rnds2 %%xmm0, %%xmm9, %%xmm4\n\t" \
    "sha256rnds2 %%xmm0, %%xmm9, %%xmm5\n\tsha256rnds2 %%xmm0, %%xmm9, %%xmm6\n\t" \
    "sha256rnds2 %%xmm0, %%xmm9, %%xmm7\n\tsha256rnds2 %%xmm0, %%xmm9, %%xmm8\n\t"
#define VB_MSG6(op)                                                                  \
    op " %%xmm9, %%xmm10\n\t" op " %%xmm9, %%xmm11\n\t" op " %%xmm9, %%xmm12\n\t" op \
       " %%xmm9, %%xmm13\n\t" op " %%xmm9, %%xmm14\n\t" op " %%xmm9, %%xmm15\n\t"
#define VB_VEC8(r, add, x, s1, s2, d0, d1, d2, d3, d4)                                            \
    add " %%" r s1 ", %%" r s2 ", %%" r d0 "\n\t" add " %%" r s1 ", %%" r s2 ", %%" r d1          \
        "\n\t" add " %%" r s1 ", %%" r s2 ", %%" r d2 "\n\t" add " %%" r s1 ", %%" r s2           \
        ", %%" r d3 "\n\t" add " %%" r s1 ", %%" r s2 ", %%" r d4 "\n\t" x " %%" r s1 ", %%" r s2 \
        ", %%" r d0 "\n\t" x " %%" r s1 ", %%" r s2 ", %%" r d1 "\n\t" x " %%" r s1 ", %%" r s2   \
        ", %%" r d2 "\n\t"
#define VB_X8 VB_VEC8("xmm", "vpaddd", "vpxor", "15", "9", "10", "11", "12", "13", "14")
#define VB_Y8 VB_VEC8("ymm", "vpaddd", "vpxor", "15", "9", "10", "11", "12", "13", "14")
#define VB_Z8 VB_VEC8("zmm", "vpaddd", "vpxord", "16", "17", "20", "21", "22", "23", "24")
#define VB_G8                                                                           \
    "rorx $6, %%rax, %%r8\n\trorx $11, %%rbx, %%r9\n\trorx $25, %%rcx, %%r10\n\t"       \
    "rorx $2, %%rdx, %%r11\n\tandn %%rsi, %%rdi, %%r12\n\tlea (%%rax,%%rbx), %%r13\n\t" \
    "andn %%rax, %%rbx, %%r14\n\tlea (%%rcx,%%rdx), %%r15\n\t"

#define VB_XMM                                                                               \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", \
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"
#define VB_ZMM "xmm16", "xmm17", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24"
#define VB_GPR "r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15"

// Runs a block `turns` times (four copies a turn, so the loop's own two
// instructions are a small share), then clears the upper vector state, so
// that neither the next block nor the rest of the program starts dirty.
#define VB_BLOCK(name, isa, body, ...)                                    \
    __attribute__((target(isa))) void name(uint64_t turns) {              \
        __asm__ volatile("vzeroupper");                                   \
        for (uint64_t i = 0; i < turns; ++i)                              \
            __asm__ volatile(".rept 4\n\t" body ".endr" ::: __VA_ARGS__); \
        __asm__ volatile("vzeroupper");                                   \
    }

VB_BLOCK(sha, "sha,avx", VB_SHA8, VB_XMM)
VB_BLOCK(msg1, "sha,avx", VB_MSG6("sha256msg1"), VB_XMM)
VB_BLOCK(msg2, "sha,avx", VB_MSG6("sha256msg2"), VB_XMM)
VB_BLOCK(x128, "avx", VB_X8 VB_X8 VB_X8, VB_XMM)
VB_BLOCK(y256, "avx2", VB_Y8 VB_Y8 VB_Y8, VB_XMM)
VB_BLOCK(z512, "avx512f", VB_Z8 VB_Z8 VB_Z8, VB_ZMM)
VB_BLOCK(gpr, "bmi,bmi2", VB_G8 VB_G8 VB_G8, VB_GPR)
VB_BLOCK(shaMsg1, "sha,avx", VB_SHA8 VB_MSG6("sha256msg1"), VB_XMM)
VB_BLOCK(shaMsg2, "sha,avx", VB_SHA8 VB_MSG6("sha256msg2"), VB_XMM)
VB_BLOCK(shaX, "sha,avx", VB_SHA8 VB_X8 VB_X8 VB_X8, VB_XMM)
VB_BLOCK(shaY, "sha,avx2", VB_SHA8 VB_Y8 VB_Y8 VB_Y8, VB_XMM)
VB_BLOCK(shaYClean, "sha,avx2", VB_SHA8 VB_Y8 VB_Y8 VB_Y8 "vzeroupper\n\t", VB_XMM)
VB_BLOCK(shaZ, "sha,avx512f", VB_SHA8 VB_Z8 VB_Z8 VB_Z8, VB_XMM, VB_ZMM)
VB_BLOCK(shaG, "sha,avx,bmi,bmi2", VB_SHA8 VB_G8 VB_G8 VB_G8, VB_XMM, VB_GPR)
VB_BLOCK(shaXG, "sha,avx,bmi,bmi2", VB_SHA8 VB_X8 VB_G8 VB_X8 VB_G8 VB_X8 VB_G8, VB_XMM, VB_GPR)
VB_BLOCK(xG, "avx,bmi,bmi2", VB_X8 VB_G8 VB_X8 VB_G8 VB_X8 VB_G8, VB_XMM, VB_GPR)
VB_BLOCK(yG, "avx2,bmi,bmi2", VB_Y8 VB_G8 VB_Y8 VB_G8 VB_Y8 VB_G8, VB_XMM, VB_GPR)
VB_BLOCK(zG, "avx512f,bmi,bmi2", VB_Z8 VB_G8 VB_Z8 VB_G8 VB_Z8 VB_G8, VB_ZMM, VB_GPR)

using chain::sha256::Caps;
using chain::sha256::kCapAvx;
using chain::sha256::kCapAvx2;
using chain::sha256::kCapAvx512;
using chain::sha256::kCapBmi2;
// The SHA blocks clear the upper state with vzeroupper: they need AVX too.
constexpr Caps kSha = chain::sha256::kCapShaExt | kCapAvx;

// The real processor's, not what VELK_CPU_MASK or --mask leaves the
// kernels: the blocks time the units, whatever a kernel may use.
Caps available() {
    return chain::sha256::detectedCaps();
}

struct Kind {
    const char* name;
    void (*run)(uint64_t);
    Caps needs;
    int instructions;  // in one block
};

const Kind kAlone[] = {
    {"sha256rnds2 x8", sha, kSha, 8},    {"sha256msg1 x6", msg1, kSha, 6},
    {"sha256msg2 x6", msg2, kSha, 6},    {"VEX-128 x24", x128, kCapAvx, 24},
    {"VEX-256 x24", y256, kCapAvx2, 24}, {"AVX-512 x24", z512, kCapAvx512, 24},
    {"scalar x24", gpr, kCapBmi2, 24},
};

// A pair (or three) and the indices in kAlone of its parts.
struct Together {
    const char* name;
    void (*run)(uint64_t);
    Caps needs;
    std::vector<int> parts;
};

const Together kTogether[] = {
    {"rnds2 + msg1", shaMsg1, kSha, {0, 1}},
    {"rnds2 + msg2", shaMsg2, kSha, {0, 2}},
    {"rnds2 + VEX-128", shaX, kSha, {0, 3}},
    {"rnds2 + VEX-256 (dirty ymm)", shaY, kSha | kCapAvx2, {0, 4}},
    {"rnds2 + VEX-256, vzeroupper", shaYClean, kSha | kCapAvx2, {0, 4}},
    {"rnds2 + AVX-512 (zmm20..)", shaZ, kSha | kCapAvx512, {0, 5}},
    {"rnds2 + scalar", shaG, kSha | kCapBmi2, {0, 6}},
    {"rnds2 + VEX-128 + scalar", shaXG, kSha | kCapBmi2, {0, 3, 6}},
    {"VEX-128 + scalar", xG, kCapAvx | kCapBmi2, {3, 6}},
    {"VEX-256 + scalar", yG, kCapAvx2 | kCapBmi2, {4, 6}},
    {"AVX-512 + scalar", zG, kCapAvx512 | kCapBmi2, {5, 6}},
};

// Core cycles per block: the best of `samples` timings of about 2 ms.
double cyclesPerBlock(void (*run)(uint64_t), SecondsFn clock, double hz, int samples) {
    uint64_t turns = 64;
    for (;;) {
        const double t0 = clock();
        run(turns);
        const double dt = clock() - t0;
        if (dt > 0.002 || turns > (uint64_t{1} << 32)) break;
        turns *= 2;
    }
    double best = 1e30;
    for (int i = 0; i < samples; ++i) {
        const double t0 = clock();
        run(turns);
        best = std::min(best, (clock() - t0) / static_cast<double>(4 * turns));
    }
    return best * hz;
}

}  // namespace

bool printUnits(SecondsFn clock, double hz, int repeat) {
    const Caps have = available();
    const int samples = 5 * std::max(repeat, 1);
    std::printf(
        "execution units: core cycles per block of independent instructions, best of %d "
        "(clock %.2f GHz, dependent register adds)\n\n",
        samples, hz / 1e9);
    std::vector<double> alone(std::size(kAlone), 0);
    std::printf("%-30s %8s\n", "alone", "cycles");
    for (size_t i = 0; i < std::size(kAlone); ++i) {
        if ((kAlone[i].needs & have) != kAlone[i].needs) {
            std::printf("%-30s %8s\n", kAlone[i].name, "-");
            continue;
        }
        alone[i] = cyclesPerBlock(kAlone[i].run, clock, hz, samples);
        std::printf("%-30s %8.1f\n", kAlone[i].name, alone[i]);
    }
    std::printf("\n%-30s %8s %8s %8s %8s  %s\n", "together", "cycles", "largest", "sum", "instr/c",
                "");
    for (const Together& t : kTogether) {
        if ((t.needs & have) != t.needs) {
            std::printf("%-30s %8s\n", t.name, "-");
            continue;
        }
        const double c = cyclesPerBlock(t.run, clock, hz, samples);
        double largest = 0, sum = 0;
        int instructions = 0;
        for (int p : t.parts) {
            largest = std::max(largest, alone[p]);
            sum += alone[p];
            instructions += kAlone[p].instructions;
        }
        // Within a sixth of the larger part: separate units; past one and a
        // half times the sum: a penalty beyond sharing.
        const char* verdict = c <= largest * 7 / 6 ? "apart"
                              : c > sum * 1.5      ? "PENALTY: never in one loop"
                                                   : "shared";
        std::printf("%-30s %8.1f %8.1f %8.1f %8.1f  %s\n", t.name, c, largest, sum,
                    instructions / c, verdict);
    }
    std::printf(
        "\napart: the kinds run on separate units, and a hybrid of them can pay. shared: they "
        "take\n"
        "turns on the same units, or (instr/c near the core's width, 4 to 8) on its front end\n"
        "and renamer. PENALTY: the pair costs far more than its parts; never in one loop.\n");
    return true;
}

}  // namespace velkbench

#else

namespace velkbench {
bool printUnits(SecondsFn, double, int) {
    return false;
}
}  // namespace velkbench

#endif

namespace velkbench {

// The real processor's units: --mask does not hide instructions from the
// blocks, only kernels from the trial.
int unitsTable(int repeat) {
    double hz = 0;
    for (int i = 0; i < 3 * kClockSamples; ++i) hz = std::max(hz, chainHz(kClockSample));
    if (!printUnits(figureSeconds, hz, repeat)) {
        std::fprintf(stderr, "velk-bench: --units: x86-64 only\n");
        return 2;
    }
    return 0;
}

}  // namespace velkbench
