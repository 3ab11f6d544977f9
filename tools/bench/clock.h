// velk-bench: the clock every figure is taken on (wall time, or the
// thread's CPU time with --cpu-time), passed to the parts that time
// something so that their figures and the kernel rates agree; and the
// core's clock rate on it, for cycles per nonce.
#pragma once

namespace velkbench {

// Seconds since some fixed point; only differences mean anything.
using SecondsFn = double (*)();

// The figures' clock: wall time unless useCpuTime(true) was called first.
double figureSeconds();
void useCpuTime(bool cpuTime);

// The core's clock is sampled as the port bounds are: the best of short
// samples, a few in every round of figures and of bounds.
constexpr int kClockSamples = 6;
constexpr double kClockSample = 0.01;

// Cycles per second of figureSeconds, from one sample of about `seconds`
// (0 where there is no sample for this processor).
double chainHz(double seconds);

}  // namespace velkbench
