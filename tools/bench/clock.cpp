// velk-bench's clocks (clock.h).
#include "tools/bench/clock.h"

#include <chrono>
#include <cstdint>

#include "support/cpu_clock.h"

namespace velkbench {
namespace {

// Set once, before any figure is taken.
bool gCpuTime = false;

}  // namespace

void useCpuTime(bool cpuTime) {
    gCpuTime = cpuTime;
}

double figureSeconds() {
    if (gCpuTime) {
        return support::threadCpuSeconds();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A chain of dependent scalar additions, one cycle each on every core we
// know, so that rates from machines of different clocks compare as cycles
// per nonce. The addend is a register the compiler cannot see into: Golden
// Cove and later Intel cores add small immediates in the renamer, several
// per cycle.
double chainHz(double seconds) {
    constexpr uint64_t kAddsPerTurn = 200;
    uint64_t turns = 1000, x = 0, one = 1;
    __asm__ volatile("" : "+r"(one));
    for (;;) {
        const double t0 = figureSeconds();
        for (uint64_t i = 0; i < turns; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __asm__ volatile(".rept 200\n\tadd %1, %0\n\t.endr" : "+r"(x) : "r"(one));
#elif defined(__aarch64__)
            __asm__ volatile(".rept 200\n\tadd %0, %0, %1\n\t.endr" : "+r"(x) : "r"(one));
#elif defined(__arm__)
            // In 32-bit registers: a 64-bit sum would be two additions
            // chained through the carry flag. Written out, not as .rept: GCC
            // sizes an asm by its lines, and a Thumb-2 short branch around
            // one it took for a single instruction would not reach.
#define VELK_ADD5        \
    "add %0, %0, %1\n\t" \
    "add %0, %0, %1\n\t" \
    "add %0, %0, %1\n\t" \
    "add %0, %0, %1\n\t" \
    "add %0, %0, %1\n\t"
#define VELK_ADD25 VELK_ADD5 VELK_ADD5 VELK_ADD5 VELK_ADD5 VELK_ADD5
            uint32_t sum = static_cast<uint32_t>(x);
            __asm__ volatile(VELK_ADD25 VELK_ADD25 VELK_ADD25 VELK_ADD25 VELK_ADD25 VELK_ADD25
                                 VELK_ADD25 VELK_ADD25
                             : "+r"(sum)
                             : "r"(static_cast<uint32_t>(one)));
            x = sum;
#undef VELK_ADD25
#undef VELK_ADD5
#else
            return 0;
#endif
        }
        const double dt = figureSeconds() - t0;
        if (dt >= seconds) return static_cast<double>(turns * kAddsPerTurn) / dt;
        turns *= 2;
    }
}

}  // namespace velkbench
