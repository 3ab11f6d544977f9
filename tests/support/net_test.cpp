#include "support/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "support/net_sys.h"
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
    const support::netsys::KeepAlive keepAlive = support::netsys::keepAliveOf(s.value.fd());
    EXPECT_EQ(keepAlive.on, 1);
    for (const std::optional<int>& seconds : {keepAlive.idleSeconds, keepAlive.intervalSeconds}) {
        if (!seconds && support::netsys::kKeepAliveTimesMayBeHidden) continue;
        EXPECT_EQ(seconds, 15);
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
        EXPECT_EQ(testsock::writeSome(peer, "x"), 1);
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

// Everything the peer can read now, without waiting.
std::string drain(testsock::Handle peer) {
    std::string got;
    char buf[65536];
    while (testsock::waitReadable(peer, 0)) {
        const long n = testsock::readSome(peer, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A write that fails after part of a line went out must not let the next
// write continue that line: the peer would read one torn line made of two.
// The connection ends instead, and the reader learns why.
TEST(Net, AWriteThatFailsPartWayEndsTheConnection) {
    auto [mine, peer] = testsock::makePair();
    ASSERT_GE(mine, 0);
    testsock::setSendBuffer(mine, 4096);
    support::Socket s(mine);
    std::string line(1 << 20, 'a');
    line.back() = '\n';
    s.setDeadline(std::chrono::steady_clock::now() + 100ms);
    EXPECT_EQ(s.writeAll(line).message(), "write: i/o timeout");
    std::string got = drain(peer);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), line.size());

    s.setDeadline(std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(s.writeAll("next line\n").message(), "write: i/o timeout");
    char buf[8];
    EXPECT_EQ(s.read(buf, sizeof buf).err.message(), "write: i/o timeout");
    got += drain(peer);
    EXPECT_EQ(got.find("next line"), std::string::npos);
    EXPECT_EQ(got.find_first_not_of('a'), std::string::npos);
    testsock::close(peer);
}

TEST(Net, DialNamesTheCallThatFailed) {
    Listener l;
    const std::string refused = "127.0.0.1:" + std::to_string(l.port);
    testsock::close(l.fd);
    l.fd = -1;
    auto s = support::dial(refused, 2s);
    EXPECT_EQ(s.err.message(), "dial tcp " + refused + ": connect: Connection refused");
}

}  // namespace
