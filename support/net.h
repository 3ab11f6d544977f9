// A thin TCP client for the one-thread-per-role model:
// one thread reads, any thread may write, and another thread may shut the
// connection down while a write is under way. The Socket owns its
// descriptor and releases it only in its destructor, so a descriptor number
// is never reused while anything can still write to it. One implementation
// (net.cpp) over each platform's socket calls (net_sys.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace support {

#if defined(_WIN32)
// A Winsock SOCKET. Handles are small positive numbers and INVALID_SOCKET
// reads as -1, so "valid" means >= 0 on every platform.
using SocketHandle = std::intptr_t;
#else
using SocketHandle = int;
#endif

class Socket {
  public:
    Socket() = default;
    // Takes ownership of a connected stream socket (a TCP connection, or one
    // end of a socketpair in tests). The descriptor is switched to
    // non-blocking mode; every wait is bounded by the deadline.
    explicit Socket(SocketHandle fd);
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    SocketHandle fd() const { return fd_; }

    // Reads at least one byte into buf, up to size. Returns 0 at the end of
    // the stream; a failure or a passed deadline is an error. Once a write
    // has failed, every read fails with that write's error.
    Result<size_t> read(char* buf, size_t size);
    // Writes every byte, or fails at the first error. Never raises SIGPIPE.
    // A failed write ends the connection (as shutdown() does): part of a
    // line may have gone out, and no later write may continue it.
    Error writeAll(std::string_view data);

    // One deadline over reads and writes alike; none means wait for ever.
    void setDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

    // Ends both directions: blocked and later reads and writes fail at once.
    // Safe while another thread reads or writes; the descriptor stays open.
    void shutdown();
    // True once shutdown() has run or a write has failed: every later
    // write fails without sending a byte.
    bool isShutDown() const { return shut_.load(); }

  private:
    // Waits until the descriptor is ready for reading (or writing), or the
    // deadline.
    Error waitFor(bool forWrite, const char* op);

    // The first failed write's error, if any.
    Error brokenBy() const;
    // Records err as the cause unless one is recorded, shuts the
    // connection down and returns err.
    Error breakWith(Error err);

    SocketHandle fd_ = -1;
    // Nanoseconds of the steady clock; 0 means no deadline.
    std::atomic<int64_t> deadlineNs_{0};
    // Written by the writing threads, read by the reading thread.
    mutable std::mutex brokenMu_;
    Error broken_;
    // Set by shutdown(): from then on reads see the end of the stream and
    // writes fail on every platform. Where shutting a socket down does not
    // wake a thread waiting on it (Winsock), the wait looks at this.
    std::atomic<bool> shut_{false};
};

// Connects to "host:port" (a bracketed IPv6 literal is allowed) within the
// timeout, name resolution included, trying every resolved address in turn.
// The connection has TCP keep-alive on: 15 s idle, 15 s between probes.
Result<Socket> dial(const std::string& address, std::chrono::milliseconds timeout);

}  // namespace support
