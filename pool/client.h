// The connection record `Client`: one per pool connection, shared (through
// std::shared_ptr) by the reading thread, the reporter and every worker of
// that connection, and alive until the last of them lets go. It owns the
// socket: run() shuts it down, the destructor releases the descriptor.
#pragma once

#include <gmpxx.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/linereader.h"
#include "support/net.h"

namespace pool {

// One-shot broadcast tested without blocking by the workers of one job.
class StopSignal {
  public:
    void close() { closed_.store(true, std::memory_order_release); }
    bool isClosed() const { return closed_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> closed_{false};
};

// One-shot broadcast that the reporter waits on; closed when the
// connection ends.
class DoneSignal {
  public:
    void close();
    bool isClosed();
    // Waits until the signal is closed or the time comes; true when closed.
    bool waitUntil(std::chrono::steady_clock::time_point until);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
};

// A request line: {"id":N,"method":"...","params":["...",...]}.
struct Request {
    uint64_t id = 0;
    std::string method;
    std::vector<std::string> params;
};

class Client;
using NotifyHandler = std::function<void(const std::shared_ptr<Client>& client,
                                         const std::vector<std::string>& params)>;

inline constexpr auto kConnectTimeout = std::chrono::seconds(10);
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(15);
inline constexpr auto kReportPeriod = std::chrono::seconds(15);
// Extranonce2 sizes outside this range fail the handshake.
inline constexpr int64_t kMaxExtranonce2Size = 32;

class Client : public std::enable_shared_from_this<Client> {
  public:
    // Takes a connected socket (from support::dial, or a socketpair end in
    // tests). Make it with std::make_shared: the reading loop hands
    // shared_from_this() to the notify handler.
    Client(support::Socket socket, std::string payout, int64_t threadCount);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // --- connection: written once at creation ---
    support::Socket conn;
    support::LineReader br;  // the reading thread alone uses it
    std::mutex wmu;          // keeps each written line whole

    std::string addr;  // payout address as typed; set before other threads exist
    // The authorize request's password: the -p value, "x" unless given.
    // Pools commonly ignore it; it is never logged.
    std::string password = "x";
    int64_t threads = 1;  // workers per job, 1..256

    std::optional<std::vector<uint8_t>> xn1;  // extranonce1, set by readUntil(1)
    int64_t xn2size = 0;                      // extranonce2 size in bytes, 0..32

    std::mutex dmu;                 // guards diff
    std::optional<mpz_class> diff;  // the share target (not a difficulty)

    std::atomic<uint64_t> jobSeq{0};
    std::atomic<uint64_t> submit{0};
    std::atomic<uint64_t> hashes{0};
    std::atomic<uint64_t> shares{0};

    std::mutex stopMu;                 // guards stop and lastJob
    std::shared_ptr<StopSignal> stop;  // the current job's stop signal
    std::string lastJob;

    // Writes one request line under wmu; failures are ignored.
    void send(const Request& request);
    // A private copy of the share target, or none before the first difficulty.
    std::optional<mpz_class> shareTarget();
    void setDifficulty(double difficulty);
    // Closes and forgets the current stop signal, if any.
    void stopWorkers();

    // Subscribe, then authorize, under one 15 s deadline.
    support::Error handshake();
    // Reads lines until the reply to request id; fills xn1 and xn2size for id 1.
    support::Error readUntil(uint64_t id);
    // The connection after connect: handshake, reporter, reading loop and
    // teardown. Returns the error that ended it. Must be called on a Client
    // owned by a shared_ptr.
    support::Error serve(const NotifyHandler& onNotify);
    // Logs the hash rate every period until done is closed.
    void statsLoop(const std::shared_ptr<DoneSignal>& done,
                   std::chrono::steady_clock::duration period = kReportPeriod);

  private:
    // Dispatches one line of the reading loop.
    void dispatch(const std::string& line, const NotifyHandler& onNotify);
    // The subscribe reply's result: extranonce1 and the extranonce2 size.
    support::Error takeSubscribeResult(const std::string& result);
};

// The target at difficulty 1: 0xFFFF * 2^208.
const mpz_class& diff1Target();

// One connection, from connect to its end; returns the error that ended it.
support::Error run(const std::string& pool, const std::string& payout, int64_t threads,
                   const NotifyHandler& onNotify, const std::string& password = "x");

std::string humanRate(double hashesPerSecond);

}  // namespace pool
