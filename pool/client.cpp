// One pool connection: connect, handshake, the reading loop and its
// dispatch, and the teardown that lets workers and the reporter outlive it.
#include "pool/client.h"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "pool/message.h"
#include "support/hex.h"
#include "support/json.h"
#include "support/log.h"

namespace pool {
namespace {

constexpr const char* kAgent = "velk-miner/1.0.0";

}  // namespace

Client::Client(support::Socket socket, std::string payout, int64_t threadCount)
    : conn(std::move(socket)),
      br([this](char* buf, size_t size) { return conn.read(buf, size); }),
      addr(std::move(payout)),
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

support::Error Client::handshake() {
    conn.setDeadline(std::chrono::steady_clock::now() + kHandshakeTimeout);

    send(Request{1, "mining.subscribe", {kAgent}});
    if (support::Error e = readUntil(1)) return e.wrap("subscribe: ");
    if (!xn1) return support::Error("subscribe: no extranonce1");

    send(Request{2, "mining.authorize", {addr, password}});
    if (support::Error e = readUntil(2)) return e.wrap("authorize: ");

    support::logf("authorized as {} (extranonce1={})", addr, support::hexEncode(*xn1));
    return support::Error();
}

support::Error Client::readUntil(uint64_t id) {
    const std::string wanted = std::to_string(id);
    for (;;) {
        auto line = br.readLine();
        if (line.err) return line.err;
        auto decoded = decodeMessage(line.value);
        if (decoded.err) continue;
        const rpcMessage& m = decoded.value;

        if (isError(m.Error)) return support::Error("rpc error: " + m.Error);
        if (m.ID == wanted) {
            if (id != 1) return support::Error();
            return takeSubscribeResult(m.Result);
        }
        if (m.Method == "mining.set_difficulty") {
            if (auto d = difficultyParam(m.Params)) setDifficulty(*d);
        }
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

void Client::dispatch(const std::string& line, const NotifyHandler& onNotify) {
    auto decoded = decodeMessage(line);
    if (decoded.err) return;
    const rpcMessage& m = decoded.value;

    if (!m.Method.empty()) {
        if (m.Method == "mining.notify") {
            if (onNotify) onNotify(shared_from_this(), m.Params);
        } else if (m.Method == "mining.set_difficulty") {
            if (auto d = difficultyParam(m.Params)) {
                setDifficulty(*d);
                support::logf("share difficulty {:.8f}", *d);
            }
        }
        return;
    }
    if (isError(m.Error)) support::logf("submit rejected: {}", m.Error);
}

support::Error Client::serve(const NotifyHandler& onNotify) {
    if (support::Error e = handshake()) {
        stopWorkers();
        conn.shutdown();
        return e;
    }
    conn.setDeadline(std::nullopt);

    auto done = std::make_shared<DoneSignal>();
    try {
        std::thread([self = shared_from_this(), done] { self->statsLoop(done); }).detach();
    } catch (const std::system_error&) {
        // Without a reporter the connection still mines; only the hash-rate
        // lines are missing.
    }

    support::Error err;
    for (;;) {
        auto line = br.readLine();
        if (line.err) {
            err = line.err;
            break;
        }
        dispatch(line.value, onNotify);
    }

    done->close();
    stopWorkers();
    conn.shutdown();
    return err;
}

support::Error run(const std::string& pool, const std::string& payout, int64_t threads,
                   const NotifyHandler& onNotify, const std::string& password) {
    auto dialed = support::dial(pool, kConnectTimeout);
    if (dialed.err) return dialed.err;
    auto client = std::make_shared<Client>(std::move(dialed.value), payout, threads);
    client->password = password;
    support::logf("connected to {}", pool);
    return client->serve(onNotify);
}

}  // namespace pool
