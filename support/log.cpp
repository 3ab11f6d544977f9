// Logger: one whole line per write(2), serialised by a process-wide lock.
#include "support/log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "support/platform.h"

namespace support {
namespace {
std::mutex& logMutex() {
    static std::mutex mu;
    return mu;
}

void writeAll(const std::string& s) {
    const char* p = s.data();
    size_t left = s.size();
    while (left > 0) {
        // A log line is far below every platform's count limit (MinGW's
        // write takes an unsigned int).
        const auto count = static_cast<unsigned>(std::min<size_t>(left, 1u << 30));
        ssize_t n = ::write(STDERR_FILENO, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}
}  // namespace

std::string logPrefix(std::time_t t) {
    const std::tm tm = localTime(t);
    return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void logLine(std::string_view message) {
    std::string line = logPrefix(std::time(nullptr));
    line.append(message);
    line.push_back('\n');
    std::lock_guard<std::mutex> lock(logMutex());
    writeAll(line);
}

void logFatal(std::string_view message) {
    logLine(message);
    std::exit(1);
}

}  // namespace support
