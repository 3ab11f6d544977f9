// The thread CPU clock on Windows. GetThreadTimes, and the C runtime's
// clock_gettime(CLOCK_THREAD_CPUTIME_ID) built on it, move in scheduler ticks
// (15.6 ms on Windows, 10 ms under Wine): a trial slice, a few milliseconds
// long (chain/sha256/dispatch/trial.h), would read as nothing or as a whole tick.
// QueryThreadCycleTime counts the cycles charged to the thread exactly; its
// rate is not published, so it is measured once against the performance
// counter, on this thread, as the best of a few short windows (a window the
// thread was preempted in only reads lower). Where the cycle count is missing
// (Wine does not provide it), the clock is the performance counter's wall
// time instead: as fine, and equal to CPU time while the thread is not
// preempted.
#include <windows.h>

#include <algorithm>

#include "support/cpu_clock.h"

namespace support {
namespace {

double counterSeconds() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / frequency;
}

// Cycles per second of QueryThreadCycleTime, or 0 when it does not work.
double measureCycleRate() {
    const HANDLE self = ::GetCurrentThread();
    ULONG64 probe = 0;
    if (!::QueryThreadCycleTime(self, &probe)) return 0;
    constexpr double kWindow = 0.002;
    double best = 0;
    for (int i = 0; i < 5; ++i) {
        ULONG64 c0 = 0;
        ULONG64 c1 = 0;
        ::QueryThreadCycleTime(self, &c0);
        const double t0 = counterSeconds();
        double t1 = t0;
        while (t1 - t0 < kWindow) t1 = counterSeconds();
        ::QueryThreadCycleTime(self, &c1);
        if (c1 > c0) best = std::max(best, static_cast<double>(c1 - c0) / (t1 - t0));
    }
    return best;
}

}  // namespace

double threadCpuSeconds() {
    static const double cyclesPerSecond = measureCycleRate();
    ULONG64 cycles = 0;
    if (cyclesPerSecond > 0 && ::QueryThreadCycleTime(::GetCurrentThread(), &cycles)) {
        return static_cast<double>(cycles) / cyclesPerSecond;
    }
    return counterSeconds();
}

}  // namespace support
