// One pool connection: connect, handshake, the reading loop and its
// dispatch, the submitter, the teardown that lets workers and the reporter
// outlive it, and the steps through which the other threads reach the
// record.
#include "pool/client.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "pool/message.h"
#include "pool/stats.h"
#include "pool/target.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/log.h"
#include "support/signal.h"
#include "support/version.h"

namespace pool {
namespace {

// The subscribe request's agent text carries the build's version.
constexpr const char* kAgent = "velk-miner/" VELK_VERSION;

// The error that ends a connection on the pool's client.reconnect.
constexpr const char* kAskedToReconnect = "pool asked to reconnect";

// A worker that finds every slot taken yields this many times, then sleeps
// between tries: the slots fill only when shares come faster than the
// socket takes them, and then a millisecond's wait costs nothing.
constexpr int kFullYields = 64;
constexpr auto kFullSleep = std::chrono::milliseconds(1);

}  // namespace

Client::Client(support::Socket socket, std::string payout, int64_t threadCount,
               std::string authorizePassword)
    : conn(std::move(socket)),
      br([this](char* buf, size_t size) { return conn.read(buf, size); }),
      addr(std::move(payout)),
      password(std::move(authorizePassword)),
      threads(threadCount) {}

void Client::send(const Request& request) {
    std::string line = encodeRequest(request);
    line.push_back('\n');
    std::lock_guard lock(wmu);
    (void)conn.writeAll(line);
}

void Client::stopWorkers() {
    std::lock_guard lock(stopMu);
    if (stop) {
        stop->close();
        stop.reset();
    }
}

void Client::setDifficulty(double difficulty) {
    std::optional<mpz_class> target = targetForDifficulty(difficulty);
    if (!target) return;
    std::lock_guard lock(dmu);
    diff = std::move(target);
}

std::optional<mpz_class> Client::shareTarget() const {
    std::lock_guard lock(dmu);
    if (!diff) return std::nullopt;
    return mpz_class(*diff);
}

uint64_t Client::switchJob(std::shared_ptr<support::StopSignal> next, const std::string& jobID) {
    std::lock_guard lock(stopMu);
    if (stop) stop->close();
    stop = std::move(next);
    const uint64_t seq = jobSeq.fetch_add(1) + 1;
    lastJob = jobID;
    return seq;
}

bool Client::isCurrent(uint64_t seq) const {
    return jobSeq.load(std::memory_order_acquire) == seq;
}

void Client::addHashes(uint64_t count) {
    hashes.fetch_add(count, std::memory_order_relaxed);
}

bool Client::isOver() const {
    return ended.load(std::memory_order_acquire);
}

void Client::endConnection() {
    ended.store(true, std::memory_order_release);
    wake.bump();
}

Handoff Client::queueShare(const std::shared_ptr<const std::string>& jobID, std::string_view xn2hex,
                           uint32_t ntime, uint32_t nonce, uint64_t seq) {
    for (int tries = 0;; ++tries) {
        if (isOver()) return Handoff::connectionOver;
        if (!isCurrent(seq)) return Handoff::jobOver;
        if (found.tryPush(jobID, xn2hex, ntime, nonce)) {
            wake.bump();
            return Handoff::queued;
        }
        // A share is never dropped while its job and connection last: the
        // worker waits for a slot, and so finds no more than the pool takes.
        if (tries < kFullYields) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(kFullSleep);
        }
    }
}

void Client::submitLoop() {
    for (;;) {
        const uint32_t seen = wake.value();
        const bool over = isOver();
        found.drain([this](const FoundShare& share) {
            // Once the connection is over, or a write has broken it and
            // the reading thread has yet to see that, a share could only
            // fail on the dead socket: it is dropped, neither sent nor
            // logged as submitted.
            if (isOver() || conn.isShutDown()) return;
            submitShare(*share.jobID, share.extranonce2Hex(), share.ntime, share.nonce);
        });
        if (over) return;
        wake.waitWhile(seen);
    }
}

void Client::submitShare(const std::string& jobID, std::string_view xn2hex, uint32_t ntime,
                         uint32_t nonce) {
    const uint64_t id = kFirstSubmitId + submit.fetch_add(1);
    const std::string timeHex = fmt::format("{:08x}", ntime);
    const std::string nonceHex = fmt::format("{:08x}", nonce);
    send(Request{id, "mining.submit", {addr, jobID, std::string(xn2hex), timeHex, nonceHex}});
    const uint64_t count = shares.fetch_add(1) + 1;
    support::logf("share #{} submitted (job {} nonce={:08x})", count, jobID, nonce);
}

uint64_t Client::hashCount() const {
    return hashes.load();
}

uint64_t Client::shareCount() const {
    return shares.load();
}

uint64_t Client::submitCount() const {
    return submit.load();
}

uint32_t Client::sharesWaiting() const {
    return found.inUse();
}

std::string Client::lastJobId() const {
    std::lock_guard lock(stopMu);
    return lastJob;
}

std::shared_ptr<const support::StopSignal> Client::currentStop() const {
    std::lock_guard lock(stopMu);
    return stop;
}

support::Error Client::handshake() {
    conn.setDeadline(std::chrono::steady_clock::now() + kHandshakeTimeout);

    send(Request{kSubscribeId, "mining.subscribe", {kAgent}});
    if (support::Error e = readUntil(kSubscribeId)) return e.wrap("subscribe: ");
    if (!xn1) return support::Error("subscribe: no extranonce1");

    send(Request{kAuthorizeId, "mining.authorize", {addr, password}});
    if (support::Error e = readUntil(kAuthorizeId)) return e.wrap("authorize: ");

    support::logf("authorized as {} (extranonce1={})", addr, support::hexEncode(*xn1));
    return support::Error();
}

support::Error Client::readUntil(uint64_t id) {
    for (;;) {
        auto line = br.readLine();
        if (line.err) return line.err;
        Outcome outcome = dispatch(line.value, id, nullptr);
        if (outcome.stop) return outcome.err;
    }
}

support::Error Client::takeSubscribeResult(const std::string& result) {
    // An absent result reads like null: fewer than three values.
    std::string_view raw = result.empty() ? std::string_view("null") : std::string_view(result);
    auto values = support::json::decodeArray(raw);
    if (values.err || values.value.size() < 3) return support::Error("bad subscribe result");

    auto extranonce1 = support::json::decodeString(values.value[1]);
    if (extranonce1.err) return extranonce1.err.wrap("extranonce1: ");

    auto size = support::json::decodeInt64(values.value[2]);
    if (size.err) return size.err.wrap("extranonce2 size: ");
    if (size.value) xn2size = *size.value;
    // The workers fill the extranonce2 from a counter padded with zeros;
    // a size beyond this would only describe a pool bug or an attack.
    if (xn2size < 0 || xn2size > kMaxExtranonce2Size) {
        return support::Error(
            fmt::format("extranonce2 size: {} out of range 0..{}", xn2size, kMaxExtranonce2Size));
    }

    auto bytes = support::hexDecode(extranonce1.value);
    if (bytes.err) return bytes.err.wrap("extranonce1 hex: ");
    xn1 = std::move(bytes.value);
    return support::Error();
}

// The one place that decides what a line from the pool does, so that a
// method means the same during the handshake and after it. What the
// handshake does differently, all of it:
//  - it waits for the reply to one request: the line whose id is that
//    request's number, as exact digits, ends the wait (and for subscribe
//    fixes the subscription data);
//  - an error on any line ends the wait, before its id or method is looked
//    at; after the handshake only a reply's error is read, as a rejected
//    share;
//  - a difficulty takes effect without a log line;
//  - a job is held, the latest in place of any before it, and handed on
//    once the handshake is done.
// A line that ends the connection ends it in both.
Client::Outcome Client::dispatch(const std::string& line, std::optional<uint64_t> awaited,
                                 const NotifyHandler& onNotify) {
    auto decoded = decodeMessage(line);
    if (decoded.err) return {};
    const rpcMessage& m = decoded.value;
    const bool handshaking = awaited.has_value();

    // A pool that asks its miners to reconnect (to move them, for an
    // upgrade or a handover) sends nothing more on this connection: mining
    // on would be lost work. It ends here, in either phase, like a failed
    // read, whatever else the line holds; the miner comes back after the
    // usual pause to the address it was given, never to one the line
    // names: the network does not choose where the miner connects.
    if (m.Method == "client.reconnect") return {true, support::Error(kAskedToReconnect)};

    if (handshaking) {
        if (isError(m.Error)) return {true, support::Error("rpc error: " + m.Error)};
        if (m.ID == std::to_string(*awaited)) {
            if (*awaited != kSubscribeId) return {true, support::Error()};
            return {true, takeSubscribeResult(m.Result)};
        }
    }

    if (m.Method == "mining.notify") {
        if (handshaking) {
            // Only the newest job is worth mining; it is judged, like any
            // job, when it is handed on.
            held = m.Params;
        } else if (onNotify) {
            onNotify(shared_from_this(), m.Params);
        }
    } else if (m.Method == "mining.set_difficulty") {
        if (auto d = difficultyParam(m.Params)) {
            setDifficulty(*d);
            if (!handshaking) support::logf("share difficulty {:.8f}", *d);
        }
    } else if (m.Method.empty() && isError(m.Error)) {
        // A reply with an error (the handshake has returned on these
        // already); the error of a line with a method is not looked at.
        support::logf("submit rejected: {}", m.Error);
    }
    // Every other method is ignored, and requests from the pool are never
    // answered.
    return {};
}

support::Error Client::serve(const NotifyHandler& onNotify) {
    if (support::Error e = handshake()) {
        stopWorkers();
        conn.shutdown();
        return e;
    }
    conn.setDeadline(std::nullopt);

    // The submitter is started here, on the reading thread, and so keeps its
    // normal priority (a thread takes its creator's, and a worker's could
    // never be raised again). It holds the record until endConnection().
    try {
        std::thread([self = shared_from_this()] { self->submitLoop(); }).detach();
    } catch (const std::system_error& e) {
        stopWorkers();
        conn.shutdown();
        return support::Error(fmt::format("share submitter not started: {}", e.what()));
    }

    auto done = std::make_shared<support::DoneSignal>();
    try {
        std::thread([self = shared_from_this(), done] { statsLoop(*self, *done); }).detach();
    } catch (const std::system_error&) {
        // Without a reporter the connection still mines; only the hash-rate
        // lines are missing.
    }

    // A job that came during the handshake goes first, as if it were the
    // first line read now.
    if (held) {
        const std::vector<std::string> params = std::move(*held);
        held.reset();
        if (onNotify) onNotify(shared_from_this(), params);
    }

    support::Error err;
    for (;;) {
        auto line = br.readLine();
        if (line.err) {
            err = line.err;
            break;
        }
        Outcome outcome = dispatch(line.value, std::nullopt, onNotify);
        if (outcome.stop) {
            err = outcome.err;
            break;
        }
    }

    endConnection();
    done->close();
    stopWorkers();
    conn.shutdown();
    return err;
}

support::Error run(const std::string& pool, const std::string& payout, int64_t threads,
                   const NotifyHandler& onNotify, const std::string& password) {
    auto dialed = support::dial(pool, kConnectTimeout);
    if (dialed.err) return dialed.err;
    auto client = std::make_shared<Client>(std::move(dialed.value), payout, threads, password);
    support::logf("connected to {}", pool);
    return client->serve(onNotify);
}

}  // namespace pool
