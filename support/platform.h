// What the program asks of the operating system besides sockets: its
// arguments, the console, the processors, the local time, and the two
// calls of the log and the JSON scanner that no standard makes portable.
// One implementation per platform: platform_posix.cpp / platform_win.cpp
// for what every POSIX system shares; processors_linux.cpp,
// processors_posix.cpp (any other POSIX system) / processors_win.cpp for
// the processors.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace support {

// Sets up standard error for the log before anything is written: bytes
// reach it as written (no carriage return added before a line feed) and a
// console shows them as UTF-8.
void setUpConsole();

// The program's arguments after its name, as UTF-8. POSIX hands argv over
// unchanged; Windows reads them from the wide command line, since argv
// there holds the ANSI code page's lossy reading of it.
std::vector<std::string> programArgs(int argc, char** argv);

// How many processors this process may run on: the CPUs of its affinity
// mask where the system has one, else the processors online; at least 1.
int64_t availableCpus();

// The ARM processor's feature bits as the ARM kernels read them: the two
// words of Linux's AT_HWCAP and AT_HWCAP2, in the layout of the kernel's
// asm/hwcap.h for the architecture built for (arm64's on 64-bit ARM, arm's
// on 32-bit ARM, where NEON is in the first word and the SHA-2
// instructions in the second). 0, so that only the portable kernel runs,
// where the system does not tell.
uint64_t armHwcap();
uint64_t armHwcap2();

// The calendar fields of t in the system's local time.
std::tm localTime(std::time_t t);

// Waits up to timeoutMs for standard error, non-blocking and full, to take
// bytes again (or just that long, where the system cannot tell).
void waitForStderrRoom(int timeoutMs);

// strtod in the "C" locale whatever the process's locale is: a pool's
// numbers have a '.' wherever the user lives.
double strtodC(const char* text, char** end);

// Puts the calling thread at the lowest priority the system gives an
// unprivileged process, so that it runs only on time no other thread asks
// for: SCHED_IDLE on Linux (where that is refused, nice 19 and SCHED_BATCH),
// THREAD_PRIORITY_IDLE on Windows. For the hashing threads: the threads
// that talk to the pool keep their priority, so that a share found while
// other work fills the processors still goes out at once.
void lowerThreadPriority();

}  // namespace support
