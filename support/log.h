// The timestamped logger on standard error. Every line is
// "YYYY/MM/DD HH:MM:SS message\n" in local time, written whole under the
// logger's own lock so that lines of different threads never mix.
#pragma once

#include <fmt/format.h>

#include <ctime>
#include <string>
#include <string_view>

namespace support {

void logLine(std::string_view message);
[[noreturn]] void logFatal(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Formats the prefix for a given time; exposed for tests.
std::string logPrefix(std::time_t t);

}  // namespace support
