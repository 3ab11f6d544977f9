// A connection record on one end of a socketpair, for tests: the record owns
// its end, the test keeps the other (`pool`) and plays the pool on it.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pool/client.h"

namespace pooltest {

struct ClientPair {
    std::shared_ptr<pool::Client> client;
    int pool = -1;  // the test's end

    explicit ClientPair(std::string payout = "R", int64_t threads = 1) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pool = sv[1];
        client = std::make_shared<pool::Client>(support::Socket(sv[0]), std::move(payout), threads);
    }
    ~ClientPair() { closePool(); }
    ClientPair(const ClientPair&) = delete;
    ClientPair& operator=(const ClientPair&) = delete;

    // The pool hangs up: the record's reads end and its writes fail.
    void closePool() {
        if (pool >= 0) ::close(pool);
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
