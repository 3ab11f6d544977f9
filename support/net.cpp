// The TCP client, the same on every platform. Every socket is non-blocking
// and every wait is bounded by the current deadline, so one deadline covers
// a sequence of reads and writes (the handshake) and can be lifted
// afterwards. The socket calls themselves are the platform's (net_sys.h).
#include "support/net.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/hostport.h"
#include "support/net_sys.h"

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// The outcome of one name lookup, shared between the resolver thread and
// the dialer so that whichever leaves last frees it.
struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    Result<std::vector<netsys::Endpoint>> result;
};

// Connects one address within the deadline; returns the socket or the
// error text.
Result<SocketHandle> connectOne(const netsys::Endpoint& e, Clock::time_point deadline) {
    Result<SocketHandle> r;
    const netsys::Opened o = netsys::open(e);
    if (o.error != 0) {
        r.err = Error("socket: " + netsys::errorText(o.error));
        return r;
    }
    auto fail = [&](std::string why) {
        netsys::close(o.handle);
        r.err = Error(std::move(why));
        return std::move(r);
    };
    const netsys::Outcome started = netsys::startConnect(o.handle, e);
    if (started.state == netsys::Outcome::failed) {
        return fail("connect: " + netsys::errorText(started.error));
    }
    if (started.state == netsys::Outcome::wouldBlock) {
        const std::atomic<int64_t> deadlineNs{netsys::steadyNs(deadline)};
        const netsys::Waited w =
            netsys::wait(o.handle, netsys::Direction::write, deadlineNs, nullptr);
        switch (w.state) {
            case netsys::Ready::yes:
                break;
            case netsys::Ready::timedOut:
            case netsys::Ready::shut:
                return fail("i/o timeout");
            case netsys::Ready::failed:
                return fail(fmt::format("{}: {}", netsys::kWaitCall, netsys::errorText(w.error)));
        }
        if (const int err = netsys::connectError(o.handle); err != 0) {
            return fail("connect: " + netsys::errorText(err));
        }
    }
    r.value = o.handle;
    return r;
}

}  // namespace

Socket::Socket(SocketHandle fd) : fd_(fd) {
    netsys::startUp();
    if (fd_ >= 0) netsys::prepare(fd_);
}

Socket::~Socket() {
    if (fd_ >= 0) netsys::close(fd_);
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
        if (fd_ >= 0) netsys::close(fd_);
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
    deadlineNs_.store(deadline ? netsys::steadyNs(*deadline) : 0);
}

void Socket::shutdown() {
    if (fd_ < 0) return;
    shut_.store(true);
    netsys::shutdown(fd_);
}

Error Socket::brokenBy() const {
    std::lock_guard lock(brokenMu_);
    return broken_;
}

Error Socket::breakWith(Error err) {
    {
        std::lock_guard lock(brokenMu_);
        if (!broken_) broken_ = err;
    }
    shutdown();
    return err;
}

Error Socket::waitFor(bool forWrite, const char* op) {
    const netsys::Waited w = netsys::wait(
        fd_, forWrite ? netsys::Direction::write : netsys::Direction::read, deadlineNs_, &shut_);
    switch (w.state) {
        case netsys::Ready::yes:
        case netsys::Ready::shut:  // the caller's next call sees the flag
            return Error();
        case netsys::Ready::timedOut:
            return Error(fmt::format("{}: i/o timeout", op));
        case netsys::Ready::failed:
            break;
    }
    return Error(fmt::format("{}: {}: {}", op, netsys::kWaitCall, netsys::errorText(w.error)));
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
        // Once shut down, a connection reads as ended on every platform,
        // whatever the socket would say.
        if (shut_.load()) {
            r.value = 0;
            return r;
        }
        const netsys::Transfer t = netsys::receive(fd_, buf, size);
        if (t.state == netsys::Outcome::done) {
            if (t.bytes == 0) {
                if (Error broken = brokenBy()) r.err = broken;
            }
            r.value = t.bytes;
            return r;
        }
        if (t.state == netsys::Outcome::failed) {
            if (shut_.load()) continue;
            Error broken = brokenBy();
            r.err = broken ? broken : Error("read: " + netsys::errorText(t.error));
            return r;
        }
        if (Error e = waitFor(false, "read")) {
            r.err = e;
            return r;
        }
    }
}

Error Socket::writeAll(std::string_view data) {
    if (fd_ < 0) return Error("write: not connected");
    if (Error broken = brokenBy()) return broken;
    while (!data.empty()) {
        // A write after shutdown() fails as Linux fails it, whether or not
        // the platform's send would.
        if (shut_.load()) {
            return breakWith(Error("write: " + netsys::errorText(netsys::kShutDownCode)));
        }
        const netsys::Transfer t = netsys::send(fd_, data.data(), data.size());
        if (t.state == netsys::Outcome::done) {
            data.remove_prefix(t.bytes);
            continue;
        }
        if (t.state == netsys::Outcome::failed) {
            return breakWith(Error("write: " + netsys::errorText(t.error)));
        }
        if (Error e = waitFor(true, "write")) return breakWith(e);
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
    netsys::startUp();

    auto hp = splitHostPort(address);
    if (hp.err) return fail(hp.err.message());

    // The resolver cannot be cancelled: it runs on a thread of its own, and
    // when the deadline passes first the dialer stops waiting and leaves the
    // thread to finish and free the shared result.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host = hp.value.host, port = hp.value.port] {
            auto result = netsys::resolve(host, port);
            std::lock_guard lock(lookup->mu);
            lookup->result = std::move(result);
            lookup->done = true;
            lookup->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return fail("cannot start the resolver thread");
    }
    std::vector<netsys::Endpoint> endpoints;
    {
        std::unique_lock lock(lookup->mu);
        if (!lookup->cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
            return fail(fmt::format("lookup {}: i/o timeout", hp.value.host));
        }
        if (lookup->result.err) {
            return fail(fmt::format("lookup {}: {}", hp.value.host, lookup->result.err.message()));
        }
        endpoints = std::move(lookup->result.value);
    }

    std::string lastError = "no addresses";
    for (const netsys::Endpoint& e : endpoints) {
        if (Clock::now() >= deadline) {
            lastError = "i/o timeout";
            break;
        }
        auto c = connectOne(e, deadline);
        if (c.err) {
            lastError = c.err.message();
            continue;
        }
        netsys::setKeepAlive(c.value, 15, 15);
        netsys::setNoDelay(c.value);
        r.value = Socket(c.value);
        return r;
    }
    return fail(lastError);
}

}  // namespace support
