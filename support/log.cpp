// Logger: one whole line per write(2), serialised by a process-wide lock;
// failed and short writes are retried so that lines are neither lost nor
// run together.
#include "support/log.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "support/platform.h"

namespace support {
namespace {
std::mutex& logMutex() {
    static std::mutex mu;
    return mu;
}

// Failed writes in a row, with no byte written between them, after which
// the logger gives a line up: enough that failures which come and go (a
// full pipe, an interrupted call) lose nothing, few enough that a log
// nobody reads cannot hold the threads that log for long. A line that
// goes out in pieces makes progress and starts the count afresh.
constexpr int kWriteAttempts = 16;
// How long one attempt waits for a non-blocking standard error to drain.
constexpr int kDrainWaitMs = 100;

// Writes as much of data as the attempts allow; returns the bytes written.
size_t writeSome(std::string_view data) {
    size_t done = 0;
    int failures = 0;
    while (done < data.size() && failures < kWriteAttempts) {
        // A log line is far below every platform's count limit (MinGW's
        // write takes an unsigned int).
        const auto count = static_cast<unsigned>(std::min<size_t>(data.size() - done, 1u << 30));
        ssize_t n = ::write(STDERR_FILENO, data.data() + done, count);
        if (n > 0) {
            done += static_cast<size_t>(n);
            failures = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        ++failures;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waitForStderrRoom(kDrainWaitMs);
        }
    }
    return done;
}

// A line goes out whole, or what went out of it is ended with a line feed
// so that the next line does not continue it.
void writeLine(const std::string& line) {
    size_t done = writeSome(line);
    if (done > 0 && done < line.size()) (void)writeSome("\n");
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
    writeLine(line);
}

void logFatal(std::string_view message) {
    logLine(message);
    std::exit(1);
}

}  // namespace support
