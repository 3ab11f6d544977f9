// A connection record on one end of a connected socket pair
// (tests/socket_pair.h), for tests: the record owns its end, the test keeps
// the other (`pool`) and plays the pool on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pool/client.h"
#include "tests/socket_pair.h"

namespace pooltest {

struct ClientPair {
    std::shared_ptr<pool::Client> client;
    testsock::Handle pool = -1;  // the test's end
    testsock::Handle mine = -1;  // the client's end, owned by its Socket

    // bufferBytes > 0 shrinks the socket buffers between the two ends.
    explicit ClientPair(std::string payout = "R", int64_t threads = 1, int bufferBytes = 0) {
        auto [ours, theirs] = testsock::makePair();
        EXPECT_GE(ours, 0);
        mine = ours;
        pool = theirs;
        if (bufferBytes > 0) {
            testsock::setSendBuffer(mine, bufferBytes);
            testsock::setReceiveBuffer(pool, bufferBytes);
        }
        client = std::make_shared<pool::Client>(support::Socket(mine), std::move(payout), threads);
    }
    ~ClientPair() { closePool(); }
    ClientPair(const ClientPair&) = delete;
    ClientPair& operator=(const ClientPair&) = delete;

    // The pool hangs up: the record's reads end and its writes fail.
    void closePool() {
        if (pool >= 0) testsock::close(pool);
        pool = -1;
    }
};

// A record whose pool has hung up already, for what never reaches the
// socket (the share target, the counters).
inline std::shared_ptr<pool::Client> newClient() {
    ClientPair pair;
    return pair.client;
}

}  // namespace pooltest
