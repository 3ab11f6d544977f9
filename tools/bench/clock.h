// velk-bench: the clock every figure is taken on (wall time, or the
// thread's CPU time with --cpu-time), passed to the parts that time
// something so that their figures and the kernel rates agree.
#pragma once

namespace velkbench {

// Seconds since some fixed point; only differences mean anything.
using SecondsFn = double (*)();

}  // namespace velkbench
