// A connected pair of stream sockets for tests that play the far end of a
// connection: one end goes to support::Socket, the test keeps the other
// (the peer) and reads, writes, waits on and closes it with these calls.
// POSIX has socketpair(); Windows has none, so there the pair is a TCP
// connection over 127.0.0.1. Also a loopback listener for dialing tests.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
// Windows 10's keep-alive options, missing from older MinGW headers.
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "support/net.h"

namespace testsock {

using Handle = support::SocketHandle;

#if defined(_WIN32)

inline void startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

inline SOCKET native(Handle h) {
    return static_cast<SOCKET>(h);
}

// {-1, -1} when the pair cannot be made.
inline std::pair<Handle, Handle> makePair() {
    startWinsock();
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    SOCKET mine = INVALID_SOCKET;
    SOCKET peer = INVALID_SOCKET;
    if (listener != INVALID_SOCKET &&
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        mine = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (mine != INVALID_SOCKET &&
            ::connect(mine, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            peer = ::accept(listener, nullptr, nullptr);
        }
    }
    if (listener != INVALID_SOCKET) ::closesocket(listener);
    if (peer == INVALID_SOCKET) {
        if (mine != INVALID_SOCKET) ::closesocket(mine);
        return {-1, -1};
    }
    // Small writes go out at once, as they would on a socketpair.
    const int on = 1;
    ::setsockopt(mine, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return {static_cast<Handle>(mine), static_cast<Handle>(peer)};
}

inline long readSome(Handle h, char* buf, size_t size) {
    return ::recv(native(h), buf, static_cast<int>(size), 0);
}

inline long writeSome(Handle h, std::string_view data) {
    return ::send(native(h), data.data(), static_cast<int>(data.size()), 0);
}

inline void shutdownWrite(Handle h) {
    ::shutdown(native(h), SD_SEND);
}

inline void close(Handle h) {
    ::closesocket(native(h));
}

// A socket listening on 127.0.0.1 on a port of its own and that port, or
// {-1, 0}.
inline std::pair<Handle, int> listenLoopback() {
    startWinsock();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s, 4) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        return {-1, 0};
    }
    return {static_cast<Handle>(s), ntohs(a.sin_port)};
}

inline Handle acceptOne(Handle listener) {
    const SOCKET s = ::accept(native(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<Handle>(s);
}

// The option's value, or nothing when it cannot be read.
inline std::optional<int> intOption(Handle h, int level, int name) {
    int v = 0;
    int len = sizeof v;
    if (::getsockopt(native(h), level, name, reinterpret_cast<char*>(&v), &len) != 0) return {};
    return v;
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

inline long readSome(Handle h, char* buf, size_t size) {
    return static_cast<long>(::read(h, buf, size));
}

inline long writeSome(Handle h, std::string_view data) {
    return static_cast<long>(::write(h, data.data(), data.size()));
}

inline void shutdownWrite(Handle h) {
    ::shutdown(h, SHUT_WR);
}

inline void close(Handle h) {
    ::close(h);
}

inline std::pair<Handle, int> listenLoopback() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (s >= 0) ::close(s);
        return {-1, 0};
    }
    return {s, ntohs(a.sin_port)};
}

inline Handle acceptOne(Handle listener) {
    return ::accept(listener, nullptr, nullptr);
}

inline std::optional<int> intOption(Handle h, int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(h, level, name, &v, &len) != 0) return {};
    return v;
}

inline bool waitReadable(Handle h, int timeoutMs) {
    pollfd p{h, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

#endif

}  // namespace testsock
