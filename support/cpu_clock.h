// The CPU time the calling thread has had: what the start-up speed trial and
// velk-bench time kernels by, so that a slice lost to other work on a busy
// machine does not count against the kernel that was waiting. One file per
// platform: cpu_clock_posix.cpp (POSIX), cpu_clock_win.cpp (Windows).
#pragma once

namespace support {

// Seconds of CPU time used by this thread since some fixed point; only
// differences between two readings on the same thread mean anything.
double threadCpuSeconds();

}  // namespace support
