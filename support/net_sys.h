// The socket calls beneath the TCP client, one implementation a platform:
// net_posix.cpp and net_win.cpp. They are thin on purpose. Each works on a
// non-blocking socket, makes one attempt (retrying only an interrupted
// call) and reports how it went; the loops, the deadline, the record of the
// write that broke a connection and the words of every error message are
// net.cpp's, written once for every platform.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/net.h"

namespace support::netsys {

using Handle = SocketHandle;

// The steady clock in nanoseconds, the unit of every deadline here; a
// deadline of 0 means none.
inline int64_t steadyNs(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// How long until deadlineNs in nanoseconds: 0 once it has passed, -1 when
// there is no deadline.
inline int64_t nsUntil(int64_t deadlineNs) {
    if (deadlineNs == 0) return -1;
    const int64_t left = deadlineNs - steadyNs(std::chrono::steady_clock::now());
    return left > 0 ? left : 0;
}

// Readies the socket library for this process (Winsock's start-up; nothing
// on POSIX). Cheap to call again; every way into the client calls it.
void startUp();

// The text for an error code of the calls below, in the same words on
// every platform for the same cause.
std::string errorText(int code);

// The code for a send on a socket this side has shut down.
extern const int kShutDownCode;
// The name of the call that waits, for error messages.
extern const char* const kWaitCall;

// One resolved address, in a form that needs none of the platform's
// headers (the bytes are a sockaddr of size bytes).
struct Endpoint {
    int family = 0;
    int type = 0;
    int protocol = 0;
    size_t size = 0;
    alignas(16) unsigned char address[128] = {};
};

// The stream addresses of host (empty: this machine) and port, in the
// resolver's order, or the resolver's words for why there are none.
// Blocks for as long as the resolver takes.
Result<std::vector<Endpoint>> resolve(const std::string& host, const std::string& port);

// The endpoints of a getaddrinfo list; every platform has that call and
// its addrinfo, though from different headers.
template <class AddrInfo>
std::vector<Endpoint> endpointsOf(const AddrInfo* list) {
    std::vector<Endpoint> out;
    for (const AddrInfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        Endpoint e;
        if (ai->ai_addrlen > sizeof e.address) continue;
        e.family = ai->ai_family;
        e.type = ai->ai_socktype;
        e.protocol = ai->ai_protocol;
        e.size = ai->ai_addrlen;
        std::memcpy(e.address, ai->ai_addr, ai->ai_addrlen);
        out.push_back(e);
    }
    return out;
}

// A call's outcome: done, would have had to wait (a connect under way), or
// failed with an error code.
struct Outcome {
    enum State { done, wouldBlock, failed } state = done;
    int error = 0;
};

// A new non-blocking stream socket for e that child processes do not
// inherit; on failure error says why and handle is -1.
struct Opened {
    Handle handle = -1;
    int error = 0;
};
Opened open(const Endpoint& e);
// Starts connecting h to e; wouldBlock while the connect is under way.
Outcome startConnect(Handle h, const Endpoint& e);
// Once h is writable after a connect under way: 0 for a connection, or
// the code of the connect's failure.
int connectError(Handle h);

enum class Direction { read, write };
enum class Ready { yes, timedOut, shut, failed };
struct Waited {
    Ready state = Ready::yes;
    int error = 0;  // for failed
};
// Waits until h is ready for the direction (or has failed), the deadline
// passes, or *shut is set (it may be null). deadlineNs is read again while
// waiting, so a deadline moved by another thread counts. Where shutting a
// socket down does not wake a thread waiting on it, the wait looks at *shut
// every so often; elsewhere the wait ends as the socket does.
Waited wait(Handle h, Direction d, const std::atomic<int64_t>& deadlineNs,
            const std::atomic<bool>* shut);

// One send or receive: bytes moved (0 from receive: the end of the
// stream), or that it would have had to wait, or its error. A send never
// raises a signal.
struct Transfer {
    size_t bytes = 0;
    Outcome::State state = Outcome::done;
    int error = 0;
};
Transfer receive(Handle h, char* buf, size_t size);
Transfer send(Handle h, const char* data, size_t size);

// Makes a connected socket the client's: non-blocking, and quiet on a
// write to a closed connection where that takes a socket option.
void prepare(Handle h);
// Ends both directions; the handle stays open.
void shutdown(Handle h);
void close(Handle h);

void setNoDelay(Handle h);
// TCP keep-alive on: the first probe after idleSeconds without traffic,
// then one every intervalSeconds.
void setKeepAlive(Handle h, int idleSeconds, int intervalSeconds);

// The keep-alive settings as the socket reports them; a value the system
// cannot read back is empty.
struct KeepAlive {
    std::optional<int> on;
    std::optional<int> idleSeconds;
    std::optional<int> intervalSeconds;
};
KeepAlive keepAliveOf(Handle h);
// True where the keep-alive times may be set but not read back (some
// versions of Windows, and Wine).
extern const bool kKeepAliveTimesMayBeHidden;

}  // namespace support::netsys
