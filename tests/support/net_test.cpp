#include "support/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with an ephemeral port.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

int intOption(int fd, int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    ::getsockopt(fd, level, name, &v, &len);
    return v;
}

TEST(Net, DialConnectsWithKeepAlive) {
    Listener l;
    auto s = support::dial("127.0.0.1:" + std::to_string(l.port), 10s);
    ASSERT_FALSE(s.err) << s.err.message();
    int fd = s.value.fd();
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);

    int peer = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_FALSE(s.value.writeAll("hello\n"));
    char buf[16] = {};
    EXPECT_EQ(::read(peer, buf, sizeof buf), 6);
    ::close(peer);
}

TEST(Net, DialFailuresAreErrors) {
    Listener l;
    std::string refused = "127.0.0.1:" + std::to_string(l.port);
    ::close(l.fd);  // nobody listens there any more
    l.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const std::string bad[] = {refused, "127.0.0.1", "::1:80", "[::1", "127.0.0.1:notaport"};
    for (const auto& a : bad) {
        auto s = support::dial(a, 2s);
        EXPECT_TRUE(s.err) << a;
        EXPECT_EQ(s.err.message().rfind("dial tcp " + a + ": ", 0), 0u) << s.err.message();
    }
}

TEST(Net, DeadlineEndsAWaitingReadAndCanBeLifted) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    support::Socket s(sv[0]);
    s.setDeadline(std::chrono::steady_clock::now() + 50ms);
    char buf[4];
    auto r = s.read(buf, sizeof buf);
    EXPECT_EQ(r.err.message(), "read: i/o timeout");

    s.setDeadline(std::nullopt);
    std::thread writer([&] {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(::write(sv[1], "x", 1), 1);
    });
    r = s.read(buf, sizeof buf);
    writer.join();
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, 1u);
    ::close(sv[1]);
}

TEST(Net, ShutdownWakesABlockedReaderAndFailsLaterWrites) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    support::Socket s(sv[0]);
    std::thread reader([&] {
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
    ::close(sv[1]);
}

TEST(Net, WriteToAClosedPeerFailsWithoutSignal) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    support::Socket s(sv[0]);
    ::close(sv[1]);
    EXPECT_TRUE(s.writeAll(std::string(1 << 20, 'x')));
}

// Everything the peer can read now, without waiting.
std::string drain(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

// A write that fails after part of a line went out must not let the next
// write continue that line: the peer would read one torn line made of two.
// The connection ends instead, and the reader learns why.
TEST(Net, AWriteThatFailsPartWayEndsTheConnection) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    const int small = 4096;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    support::Socket s(sv[0]);
    std::string line(1 << 20, 'a');
    line.back() = '\n';
    s.setDeadline(std::chrono::steady_clock::now() + 100ms);
    EXPECT_EQ(s.writeAll(line).message(), "write: i/o timeout");
    std::string got = drain(sv[1]);
    ASSERT_GT(got.size(), 0u);
    ASSERT_LT(got.size(), line.size());

    s.setDeadline(std::chrono::steady_clock::now() + 200ms);
    EXPECT_EQ(s.writeAll("next line\n").message(), "write: i/o timeout");
    char buf[8];
    EXPECT_EQ(s.read(buf, sizeof buf).err.message(), "write: i/o timeout");
    got += drain(sv[1]);
    EXPECT_EQ(got.find("next line"), std::string::npos);
    EXPECT_EQ(got.find_first_not_of('a'), std::string::npos);
    ::close(sv[1]);
}

TEST(Net, DialNamesTheCallThatFailed) {
    Listener l;
    const std::string refused = "127.0.0.1:" + std::to_string(l.port);
    ::close(l.fd);
    l.fd = -1;
    auto s = support::dial(refused, 2s);
    EXPECT_EQ(s.err.message(), "dial tcp " + refused + ": connect: Connection refused");
}

}  // namespace
