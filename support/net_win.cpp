// Winsock2 TCP client, the Windows side of support/net.h. The shape is the
// POSIX client's: every socket is non-blocking and every wait is bounded by
// the current deadline. Waits use select() in short slices, because
// Winsock does not promise that shutdown() on one thread wakes another
// thread already waiting on the same socket; shutdown() sets a flag the
// slices look at, and from then on reads see the end of the stream and
// writes fail, as they do on Linux. The handle is closed only in the
// destructor, so a late share from an old worker can never reach a newer
// connection that happened to get the same handle value.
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
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "support/hostport.h"
#include "support/net.h"
#include "support/wsa_errors.h"

namespace support {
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
static_assert(static_cast<SocketHandle>(INVALID_SOCKET) == -1);

using Clock = std::chrono::steady_clock;

// Longest single wait in select(): how late a wait notices shutdown().
constexpr int64_t kSliceNs = 100'000'000;

int64_t toNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

SOCKET native(SocketHandle h) {
    return static_cast<SOCKET>(h);
}

std::string lastErrorText() {
    return wsa::socketErrorText(WSAGetLastError());
}

// Once per process; never undone, since sockets live until exit.
void startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

void setNonBlocking(SOCKET s) {
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

void setIntOption(SOCKET s, int level, int name, int value) {
    ::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}

// Keep-alive as on Linux: the first probe after 15 s idle, then one every
// 15 s. SIO_KEEPALIVE_VALS works on every Windows; the per-socket options
// of Windows 10 are set as well so that getsockopt reads the same values.
void setKeepAlive(SOCKET s) {
    setIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 1);
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = 15'000;
    values.keepaliveinterval = 15'000;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
               nullptr);
    setIntOption(s, IPPROTO_TCP, TCP_KEEPIDLE, 15);
    setIntOption(s, IPPROTO_TCP, TCP_KEEPINTVL, 15);
}

enum class Wait { ready, timeout, shut, error };

// Waits until s is readable (or writable), has failed, the deadline passes
// or shut is set. deadlineNs 0 means no deadline.
Wait waitReady(SOCKET s, bool forWrite, const std::atomic<int64_t>& deadlineNs,
               const std::atomic<bool>* shut) {
    for (;;) {
        if (shut && shut->load()) return Wait::shut;
        int64_t slice = kSliceNs;
        if (const int64_t deadline = deadlineNs.load(); deadline != 0) {
            const int64_t left = deadline - toNs(Clock::now());
            if (left <= 0) return Wait::timeout;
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
        const int n = forWrite ? ::select(0, nullptr, &ready, &failed, &tv)
                               : ::select(0, &ready, nullptr, &failed, &tv);
        if (n > 0) return Wait::ready;
        if (n < 0 && WSAGetLastError() != WSAEINTR) return Wait::error;
    }
}

// The outcome of one getaddrinfo call, shared between the resolver thread
// and the dialer so that whichever leaves last frees it.
struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    int status = 0;
    addrinfo* list = nullptr;
    ~Lookup() {
        if (list) ::freeaddrinfo(list);
    }
};

// Connects one address within the deadline; returns the socket or the
// error text.
Result<SOCKET> connectOne(const addrinfo* ai, Clock::time_point deadline) {
    Result<SOCKET> r;
    const SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        r.err = Error("socket: " + lastErrorText());
        return r;
    }
    auto fail = [&](std::string why) {
        ::closesocket(s);
        r.err = Error(std::move(why));
        return std::move(r);
    };
    setNonBlocking(s);
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) return fail("connect: " + lastErrorText());
        const std::atomic<int64_t> deadlineNs{toNs(deadline)};
        switch (waitReady(s, true, deadlineNs, nullptr)) {
            case Wait::ready:
                break;
            case Wait::timeout:
            case Wait::shut:
                return fail("i/o timeout");
            case Wait::error:
                return fail("select: " + lastErrorText());
        }
        int soErr = 0;
        int len = sizeof soErr;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0) {
            soErr = WSAGetLastError();
        }
        if (soErr != 0) return fail("connect: " + wsa::socketErrorText(soErr));
    }
    r.value = s;
    return r;
}

}  // namespace

Socket::Socket(SocketHandle fd) : fd_(fd) {
    startWinsock();
    if (fd_ >= 0) setNonBlocking(native(fd_));
}

Socket::~Socket() {
    if (fd_ >= 0) ::closesocket(native(fd_));
}

Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_),
      deadlineNs_(other.deadlineNs_.load()),
      broken_(other.brokenBy()),
      shut_(other.shut_.load()) {
    other.fd_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::closesocket(native(fd_));
        fd_ = other.fd_;
        deadlineNs_.store(other.deadlineNs_.load());
        Error broken = other.brokenBy();
        {
            std::lock_guard lock(brokenMu_);
            broken_ = std::move(broken);
        }
        shut_.store(other.shut_.load());
        other.fd_ = -1;
    }
    return *this;
}

void Socket::setDeadline(std::optional<Clock::time_point> deadline) {
    deadlineNs_.store(deadline ? toNs(*deadline) : 0);
}

void Socket::shutdown() {
    if (fd_ < 0) return;
    shut_.store(true);
    ::shutdown(native(fd_), SD_BOTH);
}

Error Socket::waitFor(short events, const char* op) {
    switch (waitReady(native(fd_), events == POLLOUT, deadlineNs_, &shut_)) {
        case Wait::ready:
        case Wait::shut:  // the caller's next call sees the flag
            return Error();
        case Wait::timeout:
            return Error(fmt::format("{}: i/o timeout", op));
        case Wait::error:
            break;
    }
    return Error(fmt::format("{}: {}", op, lastErrorText()));
}

Result<size_t> Socket::read(char* buf, size_t size) {
    Result<size_t> r;
    if (fd_ < 0) {
        r.err = Error("read: not connected");
        return r;
    }
    const int chunk = static_cast<int>(std::min<size_t>(size, INT_MAX));
    for (;;) {
        // A failed write ended the connection: the reader reports the
        // write's error, which names the cause.
        if (Error broken = brokenBy()) {
            r.err = broken;
            return r;
        }
        // After shutdown() Linux reads the end of the stream.
        if (shut_.load()) {
            r.value = 0;
            return r;
        }
        const int n = ::recv(native(fd_), buf, chunk, 0);
        if (n > 0) {
            r.value = static_cast<size_t>(n);
            return r;
        }
        if (n == 0) {
            if (Error broken = brokenBy()) r.err = broken;
            return r;
        }
        const int err = WSAGetLastError();
        if (err == WSAEINTR) continue;
        if (err != WSAEWOULDBLOCK) {
            if (shut_.load()) continue;
            Error broken = brokenBy();
            r.err = broken ? broken : Error(fmt::format("read: {}", wsa::socketErrorText(err)));
            return r;
        }
        if (Error e = waitFor(POLLIN, "read")) {
            r.err = e;
            return r;
        }
    }
}

Error Socket::writeAll(std::string_view data) {
    if (fd_ < 0) return Error("write: not connected");
    if (Error broken = brokenBy()) return broken;
    while (!data.empty()) {
        if (shut_.load())
            return Error(fmt::format("write: {}", wsa::socketErrorText(WSAESHUTDOWN)));
        const int chunk = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
        const int n = ::send(native(fd_), data.data(), chunk, 0);
        if (n >= 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        const int err = WSAGetLastError();
        if (err == WSAEINTR) continue;
        if (err != WSAEWOULDBLOCK) {
            return breakWith(Error(fmt::format("write: {}", wsa::socketErrorText(err))));
        }
        if (Error e = waitFor(POLLOUT, "write")) return breakWith(e);
    }
    return Error();
}

Result<Socket> dial(const std::string& address, std::chrono::milliseconds timeout) {
    Result<Socket> r;
    const Clock::time_point deadline = Clock::now() + timeout;
    auto fail = [&](const std::string& why) {
        r.err = Error(fmt::format("dial tcp {}: {}", address, why));
        return std::move(r);
    };
    startWinsock();

    auto hp = splitHostPort(address);
    if (hp.err) return fail(hp.err.message());

    // getaddrinfo cannot be cancelled: it runs on a thread of its own, and
    // when the deadline passes first the dialer stops waiting and leaves the
    // thread to finish and free the shared result.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host = hp.value.host, port = hp.value.port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            addrinfo* list = nullptr;
            int status =
                ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
            std::lock_guard lock(lookup->mu);
            lookup->status = status;
            lookup->list = list;
            lookup->done = true;
            lookup->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return fail("cannot start the resolver thread");
    }
    {
        std::unique_lock lock(lookup->mu);
        if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
            return fail(fmt::format("lookup {}: i/o timeout", hp.value.host));
        }
        if (lookup->status != 0) {
            return fail(
                fmt::format("lookup {}: {}", hp.value.host, wsa::lookupErrorText(lookup->status)));
        }
    }

    std::string lastError = "no addresses";
    for (const addrinfo* ai = lookup->list; ai != nullptr; ai = ai->ai_next) {
        if (Clock::now() >= deadline) {
            lastError = "i/o timeout";
            break;
        }
        auto c = connectOne(ai, deadline);
        if (c.err) {
            lastError = c.err.message();
            continue;
        }
        setKeepAlive(c.value);
        setIntOption(c.value, IPPROTO_TCP, TCP_NODELAY, 1);
        r.value = Socket(static_cast<SocketHandle>(c.value));
        return r;
    }
    return fail(lastError);
}

}  // namespace support
