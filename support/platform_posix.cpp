// The platform layer on every POSIX system (processors_*.cpp holds what
// differs among them).
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
// newlocale is POSIX.1-2008; strtod_l comes from the C library beside it
// (glibc declares it in <stdlib.h>, macOS in <xlocale.h>).
#include <locale.h>

#include "support/platform.h"

namespace support {

void setUpConsole() {}

std::vector<std::string> programArgs(int argc, char** argv) {
    if (argc < 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

void waitForStderrRoom(int timeoutMs) {
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    (void)::poll(&p, 1, timeoutMs);
}

double strtodC(const char* text, char** end) {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(text, end, loc);
}

}  // namespace support
