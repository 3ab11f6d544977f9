// The socket calls of net_sys.h over Winsock2. Waits use select() in short
// slices, because Winsock does not promise that shutdown() on one thread
// wakes another thread already waiting on the same socket: between slices
// the wait looks at the flag the client sets as it shuts the socket down.
// Error codes read as the POSIX build's words (wsa_errors.h).
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which it needs.
#include <mstcpip.h>

// Per-socket keep-alive times of Windows 10 (ws2ipdef.h of newer SDKs;
// older MinGW headers lack them).
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif

#include <algorithm>
#include <climits>
#include <cstring>

#include "support/net_sys.h"
#include "support/wsa_errors.h"

namespace support::netsys {
namespace {

static_assert(wsa::kInterrupted == WSAEINTR && wsa::kWouldBlock == WSAEWOULDBLOCK);
static_assert(wsa::kConnectionRefused == WSAECONNREFUSED && wsa::kTimedOut == WSAETIMEDOUT);
static_assert(wsa::kConnectionReset == WSAECONNRESET && wsa::kShutDown == WSAESHUTDOWN);
static_assert(wsa::kConnectionAborted == WSAECONNABORTED && wsa::kNotConnected == WSAENOTCONN);
static_assert(wsa::kNetworkUnreachable == WSAENETUNREACH &&
              wsa::kHostUnreachable == WSAEHOSTUNREACH);
static_assert(wsa::kNotInitialised == WSANOTINITIALISED &&
              wsa::kFamilyUnsupported == WSAEAFNOSUPPORT);
static_assert(wsa::kHostNotFound == WSAHOST_NOT_FOUND && wsa::kTryAgain == WSATRY_AGAIN);
static_assert(wsa::kNoRecovery == WSANO_RECOVERY && wsa::kNoData == WSANO_DATA);
static_assert(wsa::kServiceNotFound == WSATYPE_NOT_FOUND);
static_assert(wsa::kNotEnoughMemory == WSA_NOT_ENOUGH_MEMORY);
static_assert(static_cast<Handle>(INVALID_SOCKET) == -1);
static_assert(sizeof(sockaddr_storage) <= sizeof(Endpoint{}.address));

// Longest single wait in select(): how late a wait notices a shutdown.
constexpr int64_t kSliceNs = 100'000'000;

SOCKET native(Handle h) {
    return static_cast<SOCKET>(h);
}

void setIntOption(Handle h, int level, int name, int value) {
    ::setsockopt(native(h), level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

std::optional<int> intOption(Handle h, int level, int name) {
    int v = 0;
    int len = sizeof v;
    if (::getsockopt(native(h), level, name, reinterpret_cast<char*>(&v), &len) != 0) return {};
    return v;
}

void setNonBlocking(Handle h) {
    u_long on = 1;
    ::ioctlsocket(native(h), FIONBIO, &on);
}

Transfer transferOf(int n) {
    Transfer t;
    if (n >= 0) {
        t.bytes = static_cast<size_t>(n);
        return t;
    }
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
        t.state = Outcome::wouldBlock;
    } else {
        t.state = Outcome::failed;
        t.error = err;
    }
    return t;
}

// Winsock takes at most INT_MAX bytes a call.
int chunk(size_t size) {
    return static_cast<int>(std::min<size_t>(size, INT_MAX));
}

}  // namespace

// Linux answers a send after shutdown() with EPIPE; this reads the same.
const int kShutDownCode = WSAESHUTDOWN;
const char* const kWaitCall = "select";
// Windows before 10 and Wine 8 take the times only through
// SIO_KEEPALIVE_VALS, which cannot be read back.
const bool kKeepAliveTimesMayBeHidden = true;

// Once per process; never undone, since sockets live until exit.
void startUp() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::string errorText(int code) {
    return wsa::socketErrorText(code);
}

Result<std::vector<Endpoint>> resolve(const std::string& host, const std::string& port) {
    Result<std::vector<Endpoint>> r;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int status =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (status != 0) {
        r.err = Error(wsa::lookupErrorText(status));
        return r;
    }
    r.value = endpointsOf(list);
    ::freeaddrinfo(list);
    return r;
}

Opened open(const Endpoint& e) {
    Opened o;
    const SOCKET s = ::WSASocketW(e.family, e.type, e.protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        o.error = WSAGetLastError();
        return o;
    }
    o.handle = static_cast<Handle>(s);
    setNonBlocking(o.handle);
    return o;
}

Outcome startConnect(Handle h, const Endpoint& e) {
    if (::connect(native(h), reinterpret_cast<const sockaddr*>(e.address),
                  static_cast<int>(e.size)) == 0) {
        return {};
    }
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return {Outcome::wouldBlock, 0};
    return {Outcome::failed, err};
}

int connectError(Handle h) {
    int soErr = 0;
    int len = sizeof soErr;
    if (::getsockopt(native(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
        soErr = WSAGetLastError();
    }
    return soErr;
}

Waited wait(Handle h, Direction d, const std::atomic<int64_t>& deadlineNs,
            const std::atomic<bool>* shut) {
    const SOCKET s = native(h);
    for (;;) {
        if (shut && shut->load()) return {Ready::shut, 0};
        int64_t slice = kSliceNs;
        if (const int64_t left = nsUntil(deadlineNs.load()); left >= 0) {
            if (left == 0) return {Ready::timedOut, 0};
            slice = std::min(slice, left);
        }
        fd_set ready;
        fd_set failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        FD_SET(s, &failed);
        // Rounded up so that a wait never ends just before the deadline.
        const int64_t us = (slice + 999) / 1000;
        timeval tv{static_cast<long>(us / 1'000'000), static_cast<long>(us % 1'000'000)};
        const int n = d == Direction::write ? ::select(0, nullptr, &ready, &failed, &tv)
                                            : ::select(0, &ready, nullptr, &failed, &tv);
        if (n > 0) return {Ready::yes, 0};
        if (n < 0 && WSAGetLastError() != WSAEINTR) return {Ready::failed, WSAGetLastError()};
    }
}

Transfer receive(Handle h, char* buf, size_t size) {
    for (;;) {
        const int n = ::recv(native(h), buf, chunk(size), 0);
        if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
        return transferOf(n);
    }
}

// Winsock raises no signal on a closed connection.
Transfer send(Handle h, const char* data, size_t size) {
    for (;;) {
        const int n = ::send(native(h), data, chunk(size), 0);
        if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
        return transferOf(n);
    }
}

void prepare(Handle h) {
    setNonBlocking(h);
}

void shutdown(Handle h) {
    ::shutdown(native(h), SD_BOTH);
}

void close(Handle h) {
    ::closesocket(native(h));
}

void setNoDelay(Handle h) {
    setIntOption(h, IPPROTO_TCP, TCP_NODELAY, 1);
}

// SIO_KEEPALIVE_VALS works on every Windows; the per-socket options of
// Windows 10 are set as well so that getsockopt reads the same values.
void setKeepAlive(Handle h, int idleSeconds, int intervalSeconds) {
    setIntOption(h, SOL_SOCKET, SO_KEEPALIVE, 1);
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(idleSeconds) * 1000;
    values.keepaliveinterval = static_cast<ULONG>(intervalSeconds) * 1000;
    DWORD returned = 0;
    ::WSAIoctl(native(h), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned,
               nullptr, nullptr);
    setIntOption(h, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds);
    setIntOption(h, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
}

KeepAlive keepAliveOf(Handle h) {
    return {intOption(h, SOL_SOCKET, SO_KEEPALIVE), intOption(h, IPPROTO_TCP, TCP_KEEPIDLE),
            intOption(h, IPPROTO_TCP, TCP_KEEPINTVL)};
}

}  // namespace support::netsys
