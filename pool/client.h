// The connection record `Client`: one per pool connection, shared (through
// std::shared_ptr) by the reading thread, the reporter and every worker of
// that connection, and alive until the last of them lets go. It owns the
// socket: run() shuts it down, the destructor releases the descriptor.
#pragma once

#include <gmpxx.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/error.h"

namespace pool {

// One-shot broadcast tested without blocking by the workers of one job.
class StopSignal {
public:
    void close() { closed_.store(true, std::memory_order_release); }
    bool isClosed() const { return closed_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> closed_{false};
};

// A request line: {"id":N,"method":"...","params":["...",...]}.
struct Request {
    uint64_t id = 0;
    std::string method;
    std::vector<std::string> params;
};

class Client;
using NotifyHandler =
    std::function<void(const std::shared_ptr<Client>& client, const std::vector<std::string>& params)>;

class Client : public std::enable_shared_from_this<Client> {
public:
    // --- connection (conn, br, wmu): defined by the pool code ---

    std::string addr;      // payout address as typed; set before other threads exist
    int64_t threads = 1;   // workers per job, 1..256

    std::optional<std::vector<uint8_t>> xn1;  // extranonce1, set by readUntil(1)
    int64_t xn2size = 0;                      // extranonce2 size in bytes, 0..32

    std::atomic<uint64_t> jobSeq{0};
    std::atomic<uint64_t> submit{0};
    std::atomic<uint64_t> hashes{0};
    std::atomic<uint64_t> shares{0};

    std::mutex stopMu;                  // guards stop and lastJob
    std::shared_ptr<StopSignal> stop;   // the current job's stop signal
    std::string lastJob;

    // Writes one request line under wmu; failures are ignored.
    void send(const Request& request);
    // A private copy of the share target, or none before the first difficulty.
    std::optional<mpz_class> shareTarget();
    void setDifficulty(double difficulty);
    // Closes and forgets the current stop signal, if any.
    void stopWorkers();
};

// The target at difficulty 1: 0xFFFF * 2^208.
const mpz_class& diff1Target();

// One connection, from connect to its end; returns the error that ended it.
support::Error run(const std::string& pool, const std::string& payout, int64_t threads,
                   const NotifyHandler& onNotify);

std::string humanRate(double hashesPerSecond);

}  // namespace pool
