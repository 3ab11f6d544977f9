// POSIX TCP client. Every descriptor is non-blocking and every wait is a
// poll() bounded by the current deadline, so one deadline covers a sequence
// of reads and writes (the handshake) and can be lifted afterwards.
#include "support/net.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/hostport.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

int64_t toNs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string errnoText(int err) {
    return std::strerror(err);
}

// Milliseconds left until deadlineNs for poll(): -1 for no deadline, 0 once
// it has passed (rounded up so that poll never wakes just before it).
int pollTimeout(int64_t deadlineNs) {
    if (deadlineNs == 0) return -1;
    int64_t left = deadlineNs - toNs(Clock::now());
    if (left <= 0) return 0;
    int64_t ms = (left + 999'999) / 1'000'000;
    return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void setIntOption(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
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

// Connects one address within the deadline; returns the descriptor or the
// error text.
Result<int> connectOne(const addrinfo* ai, Clock::time_point deadline) {
    Result<int> r;
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        r.err = Error("socket: " + errnoText(errno));
        return r;
    }
    int rc;
    do {
        rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (rc < 0 && errno == EINTR);
    // After an interrupted call the connect may already be under way, or
    // done: the retry then says so instead of starting one.
    if (rc < 0 && errno == EISCONN) rc = 0;
    if (rc < 0 && errno != EINPROGRESS && errno != EALREADY) {
        r.err = Error("connect: " + errnoText(errno));
        ::close(fd);
        return r;
    }
    if (rc < 0) {
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            int n = ::poll(&p, 1, pollTimeout(toNs(deadline)));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                r.err = Error("poll: " + errnoText(errno));
                ::close(fd);
                return r;
            }
            if (n == 0) {
                r.err = Error("i/o timeout");
                ::close(fd);
                return r;
            }
            break;
        }
        int soErr = 0;
        socklen_t len = sizeof soErr;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) < 0) soErr = errno;
        // A socket that never started to connect is "ready" at once too,
        // with no error of its own: only the peer's address proves the
        // connection.
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        if (soErr == 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) < 0) {
            soErr = errno;
        }
        if (soErr != 0) {
            r.err = Error("connect: " + errnoText(soErr));
            ::close(fd);
            return r;
        }
    }
    r.value = fd;
    return r;
}

}  // namespace

Socket::Socket(int fd) : fd_(fd) {
    if (fd_ >= 0) setNonBlocking(fd_);
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

Socket::Socket(Socket&& other) noexcept
    : fd_(other.fd_), deadlineNs_(other.deadlineNs_.load()), broken_(other.brokenBy()) {
    other.fd_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        deadlineNs_.store(other.deadlineNs_.load());
        Error broken = other.brokenBy();
        {
            std::lock_guard lock(brokenMu_);
            broken_ = std::move(broken);
        }
        other.fd_ = -1;
    }
    return *this;
}

void Socket::setDeadline(std::optional<Clock::time_point> deadline) {
    deadlineNs_.store(deadline ? toNs(*deadline) : 0);
}

void Socket::shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

Error Socket::waitFor(short events, const char* op) {
    for (;;) {
        pollfd p{fd_, events, 0};
        int n = ::poll(&p, 1, pollTimeout(deadlineNs_.load()));
        if (n > 0) return Error();
        if (n == 0) return Error(fmt::format("{}: i/o timeout", op));
        if (errno != EINTR) return Error(fmt::format("{}: poll: {}", op, errnoText(errno)));
    }
}

Result<size_t> Socket::read(char* buf, size_t size) {
    Result<size_t> r;
    if (fd_ < 0) {
        r.err = Error("read: not connected");
        return r;
    }
    for (;;) {
        // The end of the stream, or a failure, that a failed write caused:
        // the reader reports the write's error, which names the cause.
        if (Error broken = brokenBy()) {
            r.err = broken;
            return r;
        }
        ssize_t n = ::recv(fd_, buf, size, MSG_DONTWAIT);
        if (n == 0) {
            if (Error broken = brokenBy()) r.err = broken;
            return r;
        }
        if (n > 0) {
            r.value = static_cast<size_t>(n);
            return r;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            Error broken = brokenBy();
            r.err = broken ? broken : Error(fmt::format("read: {}", errnoText(errno)));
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
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return breakWith(Error(fmt::format("write: {}", errnoText(errno))));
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
                fmt::format("lookup {}: {}", hp.value.host, ::gai_strerror(lookup->status)));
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
        int fd = c.value;
        setIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, 15);
        setIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, 15);
        setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
        r.value = Socket(fd);
        return r;
    }
    return fail(lastError);
}

}  // namespace support
