// The connection record `Client`: one per pool connection, shared (through
// std::shared_ptr) by the reading thread, the submitter, the reporter and
// every worker of that connection, and alive until the last of them lets
// go. It owns the socket: run() shuts it down, the destructor releases the
// descriptor.
//
// Its state is private and its public members are grouped by the thread
// that may call them. The reading thread owns the socket, the line reader
// and the handshake; the submitter writes the shares the workers found;
// workers see the subscription data fixed by the handshake, whether their
// job and the connection are still current, and a way to hand a share
// over; the reporter reads the counters. Each lock is taken inside the one
// member function that needs it and is held for one step, never together
// with another. No lock is ever taken by a worker: they run at idle
// priority, and one set aside while holding a lock would stall the
// connection's own threads for as long as other work fills the processors.
#pragma once

#include <gmpxx.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pool/request.h"
#include "pool/shares.h"
#include "support/error.h"
#include "support/linereader.h"
#include "support/net.h"
#include "support/signal.h"
#include "support/wake.h"

namespace pool {

class Client;
using NotifyHandler = std::function<void(const std::shared_ptr<Client>& client,
                                         const std::vector<std::string>& params)>;

inline constexpr auto kConnectTimeout = std::chrono::seconds(10);
inline constexpr auto kHandshakeTimeout = std::chrono::seconds(15);
// Extranonce2 sizes outside this range fail the handshake.
inline constexpr int64_t kMaxExtranonce2Size = 32;
static_assert(2 * kMaxExtranonce2Size <= kMaxExtranonce2Hex);

// What became of a share a worker handed over.
enum class Handoff {
    queued,          // it goes out
    jobOver,         // a newer job replaced the share's: not sent
    connectionOver,  // the connection ended: not sent
};

class Client : public std::enable_shared_from_this<Client> {
  public:
    // Takes a connected socket (from support::dial, or a socketpair end in
    // tests). Make it with std::make_shared: the reading loop hands
    // shared_from_this() to the notify handler. The password goes into the
    // authorize request only; pools commonly ignore it and it is never logged.
    Client(support::Socket socket, std::string payout, int64_t threadCount,
           std::string password = std::string(kPlaceholderPassword));
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // --- the reading thread ---

    // The connection after connect: handshake, submitter and reporter,
    // reading loop and teardown. Returns the error that ended it. Must be called on a Client
    // owned by a shared_ptr.
    support::Error serve(const NotifyHandler& onNotify);
    // Subscribe, then authorize, under one 15 s deadline.
    support::Error handshake();
    // Reads lines until the reply to request id; for kSubscribeId it fixes
    // the subscription data (extranonce1() and extranonce2Size()). The
    // latest job read on the way is held, and serve() hands it on once the
    // handshake is done.
    support::Error readUntil(uint64_t id);
    void setDifficulty(double difficulty);
    // A private copy of the share target, or none before the first difficulty.
    std::optional<mpz_class> shareTarget() const;
    // The job switch, as one step under stopMu: closes the current stop
    // signal, makes `next` the current one, advances jobSeq and records the
    // job id for the reporter. Returns the new job's number.
    uint64_t switchJob(std::shared_ptr<support::StopSignal> next, const std::string& jobID);
    // Closes and forgets the current stop signal, if any.
    void stopWorkers();
    // Marks the connection over: workers hand no more shares over, and the
    // submitter drops those still waiting and leaves.
    void endConnection();

    // --- the submitter: one thread of normal priority per connection ---

    // Writes the shares the workers hand over, in the order they came,
    // through submitShare, until endConnection(). serve() runs it on a
    // thread of its own.
    void submitLoop();
    // Sends the mining.submit request for a share of job jobID under the
    // next submit id, counts it and logs it.
    void submitShare(const std::string& jobID, std::string_view xn2hex, uint32_t ntime,
                     uint32_t nonce);

    // --- any thread ---

    // Writes one request line whole; failures are ignored.
    void send(const Request& request);

    // --- workers: fixed before the first worker starts, then read-only ---

    // Workers per job, 1..256.
    int64_t threadCount() const { return threads; }
    // Extranonce1 from the subscribe reply; none before it.
    const std::optional<std::vector<uint8_t>>& extranonce1() const { return xn1; }
    // Extranonce2 size in bytes from the subscribe reply, 0..32; 0 before it.
    int64_t extranonce2Size() const { return xn2size; }

    // --- workers: shared with other threads ---

    // True while `seq` is the newest job of the connection.
    bool isCurrent(uint64_t seq) const;
    // True once the connection has ended.
    bool isOver() const;
    void addHashes(uint64_t count);
    // Hands a share of job number seq to the submitter, unless that job or
    // the connection is over. Takes no lock and allocates nothing; when
    // every slot is taken (shares are found faster than the pool takes
    // them) it waits for one, checking both again between tries.
    Handoff queueShare(const std::shared_ptr<const std::string>& jobID, std::string_view xn2hex,
                       uint32_t ntime, uint32_t nonce, uint64_t seq);

    // --- the reporter (statsLoop, stats.h) and tests ---

    uint64_t hashCount() const;
    uint64_t shareCount() const;
    uint64_t submitCount() const;
    // Shares handed over and not yet written (or dropped) by the submitter.
    uint32_t sharesWaiting() const;
    // The id of the newest job; empty before the first.
    std::string lastJobId() const;
    // The newest job's stop signal, or none when stopWorkers() ran since.
    std::shared_ptr<const support::StopSignal> currentStop() const;

  private:
    // What the reader does after a line: reads on, or stops with `err`
    // (none when the awaited reply came and was good; a line that ends the
    // connection stops either reader).
    struct Outcome {
        bool stop = false;
        support::Error err;
    };
    // Every line from the pool, in the handshake (`awaited`: the request
    // whose reply it waits for) and after it (none).
    Outcome dispatch(const std::string& line, std::optional<uint64_t> awaited,
                     const NotifyHandler& onNotify);
    // The subscribe reply's result: extranonce1 and the extranonce2 size.
    support::Error takeSubscribeResult(const std::string& result);

    // Written once at creation.
    support::Socket conn;
    support::LineReader br;  // the reading thread alone uses it
    std::mutex wmu;          // keeps each written line whole

    std::string addr;      // payout address as typed
    std::string password;  // the authorize request's password
    int64_t threads = 1;   // workers per job, 1..256

    // Written by the reading thread during the handshake, before any worker
    // exists; never changed afterwards.
    std::optional<std::vector<uint8_t>> xn1;
    int64_t xn2size = 0;

    // Written by the reading thread during the handshake, taken by it when
    // the handshake is done: pools may send the first job before they
    // answer the authorize request.
    std::optional<std::vector<std::string>> held;

    mutable std::mutex dmu;         // guards diff
    std::optional<mpz_class> diff;  // the share target (not a difficulty)

    std::atomic<uint64_t> jobSeq{0};  // advanced under stopMu, read without it
    std::atomic<uint64_t> submit{0};
    std::atomic<uint64_t> hashes{0};
    std::atomic<uint64_t> shares{0};

    // From the workers to the submitter; `wake` moves after each push and
    // when the connection ends.
    ShareQueue found;
    support::WakeCounter wake;
    std::atomic<bool> ended{false};

    mutable std::mutex stopMu;                  // guards stop and lastJob
    std::shared_ptr<support::StopSignal> stop;  // the current job's stop signal
    std::string lastJob;
};

// One connection, from connect to its end; returns the error that ended it.
support::Error run(const std::string& pool, const std::string& payout, int64_t threads,
                   const NotifyHandler& onNotify,
                   const std::string& password = std::string(kPlaceholderPassword));

}  // namespace pool
