// A connected pair of stream sockets for tests that play the far end of a
// connection: one end goes to support::Socket, the test keeps the other
// (the peer) and reads, writes, waits on and closes it with these calls.
// POSIX has socketpair(); Windows has none, so there the pair is a TCP
// connection over 127.0.0.1. Also a loopback listener for dialing tests.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <string_view>
#include <utility>

#include "support/net.h"
#include "support/net_sys.h"

namespace testsock {

using Handle = support::SocketHandle;

#if defined(_WIN32)
using Native = SOCKET;
using AddressSize = int;
using IoSize = int;
constexpr int kShutWrite = SD_SEND;
inline Handle handleOf(SOCKET s) {
    return s == INVALID_SOCKET ? -1 : static_cast<Handle>(s);
}
#else
using Native = int;
using AddressSize = socklen_t;
using IoSize = size_t;
constexpr int kShutWrite = SHUT_WR;
inline Handle handleOf(int s) {
    return s;
}
#endif

inline Native native(Handle h) {
    return static_cast<Native>(h);
}

inline void close(Handle h) {
    support::netsys::close(h);
}

// A socket listening on 127.0.0.1 on a port of its own and that port, or
// {-1, 0}.
inline std::pair<Handle, int> listenLoopback() {
    support::netsys::startUp();
    const Handle s = handleOf(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    AddressSize len = sizeof a;
    if (s < 0 || ::bind(native(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(native(s), 4) != 0 ||
        ::getsockname(native(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) close(s);
        return {-1, 0};
    }
    return {s, ntohs(a.sin_port)};
}

inline Handle acceptOne(Handle listener) {
    return handleOf(::accept(native(listener), nullptr, nullptr));
}

inline long readSome(Handle h, char* buf, size_t size) {
    return static_cast<long>(::recv(native(h), buf, static_cast<IoSize>(size), 0));
}

inline long writeSome(Handle h, std::string_view data) {
    return static_cast<long>(::send(native(h), data.data(), static_cast<IoSize>(data.size()), 0));
}

inline void shutdownWrite(Handle h) {
    ::shutdown(native(h), kShutWrite);
}

// Shrinks the buffer of bytes h has sent and the peer not yet taken.
inline void setSendBuffer(Handle h, int bytes) {
    ::setsockopt(native(h), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

// Shrinks the buffer of bytes that reached h and are not yet read.
inline void setReceiveBuffer(Handle h, int bytes) {
    ::setsockopt(native(h), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes);
}

#if defined(_WIN32)

// {-1, -1} when the pair cannot be made.
inline std::pair<Handle, Handle> makePair() {
    auto [listener, port] = listenLoopback();
    if (listener < 0) return {-1, -1};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    Handle mine = handleOf(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    Handle peer = -1;
    if (mine >= 0 && ::connect(native(mine), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        peer = acceptOne(listener);
    }
    close(listener);
    if (peer < 0) {
        if (mine >= 0) close(mine);
        return {-1, -1};
    }
    // Small writes go out at once, as they would on a socketpair.
    support::netsys::setNoDelay(mine);
    support::netsys::setNoDelay(peer);
    return {mine, peer};
}

// True when h has something to read (or its end) within timeoutMs.
inline bool waitReadable(Handle h, int timeoutMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(h), &set);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

#else

inline std::pair<Handle, Handle> makePair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {-1, -1};
    return {sv[0], sv[1]};
}

inline bool waitReadable(Handle h, int timeoutMs) {
    pollfd p{h, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

#endif

}  // namespace testsock
