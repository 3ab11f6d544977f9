// The Winsock client against the same expectations as the POSIX one
// (net_test.cpp, which uses POSIX calls throughout), through the test
// socket helpers.
#if defined(_WIN32)
#include "support/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/socket_pair.h"

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    testsock::Handle fd = -1;
    int port = 0;
    Listener() {
        std::tie(fd, port) = testsock::listenLoopback();
        EXPECT_GE(fd, 0);
    }
    ~Listener() {
        if (fd >= 0) testsock::close(fd);
    }
};

TEST(Net, DialConnectsWithKeepAlive) {
    Listener l;
    auto s = support::dial("127.0.0.1:" + std::to_string(l.port), 10s);
    ASSERT_FALSE(s.err) << s.err.message();
    const testsock::Handle fd = s.value.fd();
    EXPECT_EQ(testsock::intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    for (const int name : {TCP_KEEPIDLE, TCP_KEEPINTVL}) {
        const std::optional<int> seconds = testsock::intOption(fd, IPPROTO_TCP, name);
        // Windows before 10 and Wine 8 take the times only through
        // SIO_KEEPALIVE_VALS, which cannot be read back.
        if (!seconds) continue;
        EXPECT_EQ(seconds, 15) << name;
    }

    const testsock::Handle peer = testsock::acceptOne(l.fd);
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(s.value.writeAll("hello\n"));
    char buf[16] = {};
    ASSERT_TRUE(testsock::waitReadable(peer, 5000));
    EXPECT_EQ(testsock::readSome(peer, buf, sizeof buf), 6);
    testsock::close(peer);
}

// Every failure reads "dial tcp <address>: <why>"; where the cause is one
// every platform names alike, the words are the same everywhere.
TEST(Net, DialFailuresAreErrors) {
    Listener l;
    const std::string refused = "127.0.0.1:" + std::to_string(l.port);
    testsock::close(l.fd);  // nobody listens there any more
    l.fd = -1;
    const struct {
        std::string address;
        std::string why;  // empty: any text
    } cases[] = {
        {refused, "connect: Connection refused"},
        {"127.0.0.1", "address 127.0.0.1: missing port in address"},
        {"::1:80", "address ::1:80: too many colons in address"},
        {"[::1", "address [::1: missing ']' in address"},
        {"127.0.0.1:notaport", ""},
        {"no-such-host.invalid:3333", ""},
    };
    for (const auto& c : cases) {
        auto s = support::dial(c.address, 2s);
        ASSERT_TRUE(s.err) << c.address;
        const std::string prefix = "dial tcp " + c.address + ": ";
        EXPECT_EQ(s.err.message().rfind(prefix, 0), 0u) << s.err.message();
        if (!c.why.empty()) {
            EXPECT_EQ(s.err.message(), prefix + c.why);
        }
    }
}

TEST(Net, DeadlineEndsAWaitingReadAndCanBeLifted) {
    auto [mine, peer] = testsock::makePair();
    ASSERT_GE(mine, 0);
    support::Socket s(mine);
    s.setDeadline(std::chrono::steady_clock::now() + 50ms);
    char buf[4];
    auto r = s.read(buf, sizeof buf);
    EXPECT_EQ(r.err.message(), "read: i/o timeout");

    s.setDeadline(std::nullopt);
    std::thread writer([peer = peer] {
        std::this_thread::sleep_for(100ms);
        (void)testsock::writeSome(peer, "x");
    });
    r = s.read(buf, sizeof buf);
    writer.join();
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, 1u);
    testsock::close(peer);
}

TEST(Net, ShutdownWakesABlockedReaderAndFailsLaterWrites) {
    auto [mine, peer] = testsock::makePair();
    ASSERT_GE(mine, 0);
    support::Socket s(mine);
    std::thread reader([&s] {
        char buf[4];
        auto r = s.read(buf, sizeof buf);
        EXPECT_FALSE(r.err);
        EXPECT_EQ(r.value, 0u);  // the end of the stream
    });
    std::this_thread::sleep_for(50ms);
    s.shutdown();
    reader.join();
    // No SIGPIPE: the write fails quietly (the test would die otherwise).
    EXPECT_TRUE(s.writeAll("late share\n"));
    EXPECT_GE(s.fd(), 0);  // the descriptor stays ours until destruction
    testsock::close(peer);
}

TEST(Net, WriteToAClosedPeerFailsWithoutSignal) {
    auto [mine, peer] = testsock::makePair();
    ASSERT_GE(mine, 0);
    support::Socket s(mine);
    testsock::close(peer);
    EXPECT_TRUE(s.writeAll(std::string(1 << 20, 'x')));
}

}  // namespace
#endif
