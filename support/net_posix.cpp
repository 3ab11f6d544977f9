// The socket calls of net_sys.h over POSIX sockets and poll(). Linux
// extensions are used where they exist and have a portable fallback under
// the same feature macro: SOCK_NONBLOCK/SOCK_CLOEXEC (else fcntl),
// MSG_NOSIGNAL (else the socket option SO_NOSIGPIPE), TCP_KEEPIDLE (else
// TCP_KEEPALIVE, its name on macOS).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/net_sys.h"

#if defined(TCP_KEEPIDLE)
#define VELK_TCP_KEEPIDLE TCP_KEEPIDLE
#elif defined(TCP_KEEPALIVE)
#define VELK_TCP_KEEPIDLE TCP_KEEPALIVE
#endif

namespace support::netsys {
namespace {

static_assert(sizeof(sockaddr_storage) <= sizeof(Endpoint{}.address));

// Milliseconds for poll() until deadlineNs: -1 for none, rounded up so
// that poll never wakes just before the deadline.
int pollTimeout(int64_t deadlineNs) {
    const int64_t left = nsUntil(deadlineNs);
    if (left < 0) return -1;
    const int64_t ms = (left + 999'999) / 1'000'000;
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

void setIntOption(Handle h, int level, int name, int value) {
    ::setsockopt(h, level, name, &value, sizeof value);
}

std::optional<int> intOption(Handle h, int level, int name) {
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(h, level, name, &v, &len) != 0) return {};
    return v;
}

void setNonBlocking(Handle h) {
    const int flags = ::fcntl(h, F_GETFL, 0);
    if (flags >= 0) ::fcntl(h, F_SETFL, flags | O_NONBLOCK);
}

Transfer transferOf(ssize_t n) {
    Transfer t;
    if (n >= 0) {
        t.bytes = static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        t.state = Outcome::wouldBlock;
    } else {
        t.state = Outcome::failed;
        t.error = errno;
    }
    return t;
}

}  // namespace

const int kShutDownCode = EPIPE;
const char* const kWaitCall = "poll";
#if defined(VELK_TCP_KEEPIDLE) && defined(TCP_KEEPINTVL)
const bool kKeepAliveTimesMayBeHidden = false;
#else
const bool kKeepAliveTimesMayBeHidden = true;
#endif

void startUp() {}

std::string errorText(int code) {
    return std::strerror(code);
}

Result<std::vector<Endpoint>> resolve(const std::string& host, const std::string& port) {
    Result<std::vector<Endpoint>> r;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int status =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
    if (status != 0) {
        r.err = Error(::gai_strerror(status));
        return r;
    }
    r.value = endpointsOf(list);
    ::freeaddrinfo(list);
    return r;
}

Opened open(const Endpoint& e) {
    Opened o;
#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
    o.handle = ::socket(e.family, e.type | SOCK_CLOEXEC | SOCK_NONBLOCK, e.protocol);
#else
    o.handle = ::socket(e.family, e.type, e.protocol);
    if (o.handle >= 0) {
        ::fcntl(o.handle, F_SETFD, FD_CLOEXEC);
        setNonBlocking(o.handle);
    }
#endif
    if (o.handle < 0) o.error = errno;
    return o;
}

Outcome startConnect(Handle h, const Endpoint& e) {
    int rc;
    do {
        rc = ::connect(h, reinterpret_cast<const sockaddr*>(e.address),
                       static_cast<socklen_t>(e.size));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return {};
    // After an interrupted call the connect may already be under way, or
    // done: the retry then says so instead of starting one.
    if (errno == EISCONN) return {};
    if (errno == EINPROGRESS || errno == EALREADY) return {Outcome::wouldBlock, 0};
    return {Outcome::failed, errno};
}

int connectError(Handle h) {
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(h, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) soErr = errno;
    // A socket that never started to connect is "ready" at once too, with
    // no error of its own: only the peer's address proves the connection.
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (soErr == 0 && ::getpeername(h, reinterpret_cast<sockaddr*>(&peer), &peerLen) < 0) {
        soErr = errno;
    }
    return soErr;
}

// poll() ends when another thread shuts the socket down, so shut is not
// needed here.
Waited wait(Handle h, Direction d, const std::atomic<int64_t>& deadlineNs,
            const std::atomic<bool>* /*shut*/) {
    for (;;) {
        pollfd p{h, static_cast<short>(d == Direction::write ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, pollTimeout(deadlineNs.load()));
        if (n > 0) return {Ready::yes, 0};
        if (n == 0) return {Ready::timedOut, 0};
        if (errno != EINTR) return {Ready::failed, errno};
    }
}

Transfer receive(Handle h, char* buf, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(h, buf, size, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return transferOf(n);
    }
}

Transfer send(Handle h, const char* data, size_t size) {
#if defined(MSG_NOSIGNAL)
    const int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
#else
    const int flags = MSG_DONTWAIT;  // SO_NOSIGPIPE, set by prepare()
#endif
    for (;;) {
        const ssize_t n = ::send(h, data, size, flags);
        if (n < 0 && errno == EINTR) continue;
        return transferOf(n);
    }
}

void prepare(Handle h) {
    setNonBlocking(h);
#if !defined(MSG_NOSIGNAL) && defined(SO_NOSIGPIPE)
    setIntOption(h, SOL_SOCKET, SO_NOSIGPIPE, 1);
#endif
}

void shutdown(Handle h) {
    ::shutdown(h, SHUT_RDWR);
}

void close(Handle h) {
    ::close(h);
}

void setNoDelay(Handle h) {
    setIntOption(h, IPPROTO_TCP, TCP_NODELAY, 1);
}

void setKeepAlive(Handle h, int idleSeconds, int intervalSeconds) {
    setIntOption(h, SOL_SOCKET, SO_KEEPALIVE, 1);
#if defined(VELK_TCP_KEEPIDLE)
    setIntOption(h, IPPROTO_TCP, VELK_TCP_KEEPIDLE, idleSeconds);
#else
    (void)idleSeconds;
#endif
#if defined(TCP_KEEPINTVL)
    setIntOption(h, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds);
#else
    (void)intervalSeconds;
#endif
}

KeepAlive keepAliveOf(Handle h) {
    KeepAlive k;
    k.on = intOption(h, SOL_SOCKET, SO_KEEPALIVE);
#if defined(VELK_TCP_KEEPIDLE)
    k.idleSeconds = intOption(h, IPPROTO_TCP, VELK_TCP_KEEPIDLE);
#endif
#if defined(TCP_KEEPINTVL)
    k.intervalSeconds = intOption(h, IPPROTO_TCP, TCP_KEEPINTVL);
#endif
    return k;
}

}  // namespace support::netsys
