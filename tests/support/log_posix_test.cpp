#include "support/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

TEST(Log, PrefixIsZeroPaddedLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    // 2009-01-03 18:15:05 UTC
    EXPECT_EQ(support::logPrefix(1231006505), "2009/01/03 18:15:05 ");
    // every field but the year padded to two digits
    EXPECT_EQ(support::logPrefix(0), "1970/01/01 00:00:00 ");
}

// Standard error can be a non-blocking pipe that is full for a moment (a
// slow reader behind it): the line waits for room instead of being dropped.
TEST(Log, ALineWaitsForRoomInAFullNonBlockingPipe) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::fcntl(p[1], F_SETFL, ::fcntl(p[1], F_GETFL) | O_NONBLOCK);
    ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
    const std::string fill(65536, 'x');
    size_t filled = 0;
    for (;;) {
        ssize_t n = ::write(p[1], fill.data(), fill.size());
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    ASSERT_EQ(errno, EAGAIN);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(p[1], STDERR_FILENO);
    std::thread logger([] { support::logLine("after a full pipe"); });

    std::string got;
    char buf[65536];
    for (int i = 0; i < 200 && got.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    logger.join();
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(p[0]);
    ::close(p[1]);

    ASSERT_GE(got.size(), filled);
    EXPECT_EQ(got.find_first_not_of('x'), filled);
    const std::string line = got.substr(filled);
    EXPECT_EQ(line.size(), std::string("2009/01/03 18:15:05 after a full pipe\n").size()) << line;
    EXPECT_TRUE(line.ends_with(" after a full pipe\n")) << line;
}

}  // namespace
