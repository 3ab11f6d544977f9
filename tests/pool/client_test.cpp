// The connection over a connected socket pair: the test plays the pool by writing its
// whole side of the conversation up front and then ending the stream, runs
// the client to the end, and checks what the client wrote and logged.
#include "pool/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pool/target.h"
#include "support/log.h"
#include "support/signal.h"
#include "tests/pool/client_pair.h"
#include "tests/pool/log_lines.h"
#include "tests/socket_pair.h"

namespace {

using namespace std::chrono_literals;
using logtest::messages;

// Compared byte for byte with what the client writes, so key order, spacing, the id and the agent
// string all count.
const char* kSubscribe =
    "{\"id\":1,\"method\":\"mining.subscribe\",\"params\":[\"velk-miner/1.0.0\"]}\n";
// The payout name here has to match the one Conversation gives its client.
const char* kAuthorize =
    "{\"id\":2,\"method\":\"mining.authorize\",\"params\":[\"Rpayout\",\"x\"]}\n";
// The hex is in mixed case on purpose: it must decode to the bytes 0a 0b, and the log shows it
// back in lower case as 0a0b.
const char* kGoodSubscribe = "{\"id\":1,\"result\":[[],\"0a0B\",4],\"error\":null}\n";
const char* kGoodAuthorize = "{\"id\":2,\"result\":true,\"error\":null}\n";

// Plays a whole session without a second thread: the pool's lines already wait in the socket when
// the client starts to read, and the client's own lines are collected after it has finished.
struct Conversation : pooltest::ClientPair {
    // Everything the pool says, then the end of its stream.
    explicit Conversation(const std::string& poolSays) : ClientPair("Rpayout", 3) {
        // Nothing reads yet, so the script must be short enough for the socket buffers to hold all
        // of it.
        EXPECT_EQ(testsock::writeSome(pool, poolSays), static_cast<long>(poolSays.size()));
        // Shuts one direction only: the client meets EOF after the last scripted line, while its
        // requests can still be read from this end.
        testsock::shutdownWrite(pool);
    }

    // What the client wrote, up to its end of the stream (bounded wait).
    std::string clientSaid() {
        // Returns promptly only if the client's end is shut or closed. After serve() that is so;
        // after a bare handshake() the test has to drop the client first.
        std::string out;
        char buf[4096];
        for (;;) {
            // The five seconds bound each wait for data, not the whole collection. On a timeout
            // the text read so far is returned, so a missing end of stream costs time but fails no
            // test by itself.
            if (!testsock::waitReadable(pool, 5000)) break;
            const long n = testsock::readSome(pool, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
};

// The authorize reply has result false with a null error, and the handshake must still succeed:
// the error member decides, not the result.
TEST(Handshake, SendsExactRequestsAndRecordsExtranonce) {
    Conversation c(std::string(kGoodSubscribe) + "{\"id\":2,\"result\":false,\"error\":null}\n");
    // Log lines go to stderr, so the capture has to begin before the handshake and be taken before
    // the checks below.
    testing::internal::CaptureStderr();
    support::Error err = c.client->handshake();
    auto log = messages(testing::internal::GetCapturedStderr());
    EXPECT_FALSE(err) << err.message();
    ASSERT_TRUE(c.client->extranonce1().has_value());
    EXPECT_EQ(*c.client->extranonce1(), (std::vector<uint8_t>{0x0a, 0x0b}));
    EXPECT_EQ(c.client->extranonce2Size(), 4);
    c.client.reset();  // the last owner lets go: the descriptor closes
    EXPECT_EQ(c.clientSaid(), std::string(kSubscribe) + kAuthorize);
    EXPECT_EQ(log, std::vector<std::string>{"authorized as Rpayout (extranonce1=0a0b)"});
}

// Each case gets a connection of its own, so nothing an earlier reply set can carry over.
TEST(Handshake, OutcomesOfTheSubscribeReply) {
    struct Case {
        std::string reply;  // the pool's lines before the authorize reply
        std::string error;  // empty: the handshake succeeds
        // This and the size below are compared only when the handshake is expected to succeed.
        std::vector<uint8_t> xn1 = {};
        int64_t xn2size = 0;
    };
    // The first four succeed: a null or empty extranonce1 gives zero bytes, a null size gives 0,
    // further elements are ignored, and 0 and 32 are both allowed. 33 and -1 lie just outside that
    // range. The rest cover wrong shapes, types, hex, errors and ids.
    const std::vector<Case> cases = {
        {"{\"id\":1,\"result\":[null,\"\",8,\"more\"],\"error\":null}\n", "", {}, 8},
        {"{\"id\":1,\"result\":[[],null,null]}\n", "", {}, 0},
        {"{\"id\":1,\"result\":[[],\"FF\",32]}\n", "", {0xff}, 32},
        {"{\"id\":1,\"result\":[[],\"00\",0]}\n", "", {0x00}, 0},
        {"{\"id\":1,\"result\":null,\"error\":null}\n", "subscribe: bad subscribe result"},
        {"{\"id\":1,\"error\":null}\n", "subscribe: bad subscribe result"},
        {"{\"id\":1,\"result\":[[],\"0a\"]}\n", "subscribe: bad subscribe result"},
        {"{\"id\":1,\"result\":{\"a\":1}}\n", "subscribe: bad subscribe result"},
        {"{\"id\":1,\"result\":[[],5,4]}\n",
         "subscribe: extranonce1: json: cannot decode number into string"},
        {"{\"id\":1,\"result\":[[],\"0a\",4.0]}\n",
         "subscribe: extranonce2 size: json: cannot decode number 4.0 into integer"},
        {"{\"id\":1,\"result\":[[],\"0a\",\"4\"]}\n",
         "subscribe: extranonce2 size: json: cannot decode string into integer"},
        {"{\"id\":1,\"result\":[[],\"0a\",33]}\n",
         "subscribe: extranonce2 size: 33 out of range 0..32"},
        {"{\"id\":1,\"result\":[[],\"0a\",-1]}\n",
         "subscribe: extranonce2 size: -1 out of range 0..32"},
        {"{\"id\":1,\"result\":[[],\"abc\",4]}\n",
         "subscribe: extranonce1 hex: odd length hex string (3 digits)"},
        {"{\"id\":1,\"result\":[[],\"0g\",4]}\n",
         "subscribe: extranonce1 hex: invalid hex byte 0x67 at offset 1"},
        {"{\"id\":1,\"result\":[[],\"0a\",4],\"error\":[20,\"busy\", null]}\n",
         "subscribe: rpc error: [20,\"busy\", null]"},
        // An error on any line ends the wait, whatever its id.
        {"{\"id\":9,\"method\":\"x\",\"error\":\"\"}\n", "subscribe: rpc error: \"\""},
        {"{\"id\":1,\"result\":[[],\"0a\",4],\"error\":false}\n", "subscribe: rpc error: false"},
        // Ids match only as the exact digits; nothing else comes, so the stream ends.
        {"{\"id\":\"1\",\"result\":[[],\"0a\",4]}\n{\"id\":1.0,\"result\":[[],\"0a\",4]}\n"
         "{\"id\":1e0,\"result\":[[],\"0a\",4]}\n{\"id\":01,\"result\":[[],\"0a\",4]}\n",
         "subscribe: EOF"},
        {"", "subscribe: EOF"},
        // The authorize wait ends on an unrelated error line too.
        {std::string(kGoodSubscribe) +
             "{\"id\":null,\"method\":\"mining.notify\",\"params\":[],\"error\":{\"code\":1}}\n",
         "authorize: rpc error: {\"code\":1}"},
    };
    for (const auto& k : cases) {
        // A match at position 0 is a prefix test. "subscribe: EOF" passes it and gets no authorize
        // reply; an empty error or "authorize: ..." does not, so the good authorize reply is
        // appended.
        bool subscribeOnly = k.error.rfind("subscribe", 0) == 0;
        Conversation c(subscribeOnly ? k.reply : k.reply + kGoodAuthorize);
        testing::internal::CaptureStderr();
        support::Error err = c.client->handshake();
        // The text is not checked, but the capture must be ended in each round: GoogleTest allows
        // only one stderr capture at a time.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.message(), k.error) << k.reply;
        if (k.error.empty()) {
            // An empty extranonce1 still counts as received: the optional holds a vector of no
            // bytes. The assertion also guards the dereference below.
            ASSERT_TRUE(c.client->extranonce1().has_value()) << k.reply;
            EXPECT_EQ(*c.client->extranonce1(), k.xn1) << k.reply;
            EXPECT_EQ(c.client->extranonce2Size(), k.xn2size) << k.reply;
        }
    }
}

// Blank lines, plain text, two objects on one line, an array and a reply with an unknown id must
// neither end the handshake nor leave a log line.
TEST(Handshake, SkipsOtherLinesAndTakesDifficultySilently) {
    std::vector<std::vector<std::string>> notified;
    Conversation c(
        "\n \r\n garbage\n{\"id\":1}{\"id\":1}\n[1]\n"
        "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[2]}\n"
        "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"a\",\"b\"]}\n" +
        std::string(kGoodSubscribe) +
        "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"c\"]}\n"
        "{\"id\":3,\"result\":true}\n" +
        kGoodAuthorize);
    testing::internal::CaptureStderr();
    // Using serve() instead of handshake() lets the test see which jobs are handed on; it returns
    // when the scripted stream ends.
    support::Error err =
        c.client->serve([&](const auto&, const auto& params) { notified.push_back(params); });
    auto log = messages(testing::internal::GetCapturedStderr());
    EXPECT_EQ(err.message(), "EOF");
    // Only the latest job of the handshake is handed on.
    EXPECT_EQ(notified, std::vector<std::vector<std::string>>{{"\"c\""}});
    // No "share difficulty" line appears here, although the same message is logged when it comes
    // after the handshake.
    EXPECT_EQ(log, std::vector<std::string>{"authorized as Rpayout (extranonce1=0a0b)"});
    auto target = c.client->shareTarget();
    ASSERT_TRUE(target.has_value());
    // The share target is the difficulty 1 target divided by the difficulty, so 2 halves it.
    EXPECT_EQ(*target, pool::diff1Target() / 2);
}

// Pools may send the difficulty and the first job before the authorize
// reply (ckpool sends both with the subscribe reply). The latest job of the
// handshake is handed on once "authorized as" is logged, under the share
// target of that moment, before any line read after the handshake; a failed
// handshake hands on nothing.
TEST(Handshake, JobsOfTheHandshakeAreHeldUntilAuthorized) {
    const std::string diff2 = "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[2]}\n";
    const std::string diff4 = "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[4]}\n";
    // Takes the params as JSON text, so a case can also send a list that is no proper job.
    auto job = [](const std::string& params) {
        return "{\"id\":null,\"method\":\"mining.notify\",\"params\":" + params + "}\n";
    };
    const std::string j1 = job("[\"j1\",\"00\",\"\",\"\",[],\"1\",\"2\",\"3\",true]");
    // Params are handed on as raw JSON text, one string per element: strings keep their quotes,
    // and the list and the boolean stay as written.
    const std::vector<std::string> j1Params = {"\"j1\"", "\"00\"", "\"\"",  "\"\"", "[]",
                                               "\"1\"",  "\"2\"",  "\"3\"", "true"};
    const std::string j2 = job("[\"j2\"]");
    const std::string authorized = "authorized as Rpayout (extranonce1=0a0b)";
    const std::string authFails = "{\"id\":2,\"result\":null,\"error\":[24,\"no\",null]}\n";

    struct Case {
        std::string name;
        std::string poolSays;
        std::string error;
        std::vector<std::vector<std::string>> handed = {};  // in order
        // Stays empty when no difficulty came before the first job, as in "a job between the
        // replies".
        std::optional<mpz_class> target = {};               // when the first was handed on
    };
    // In the third case the job arrives under difficulty 2, but 4 follows before authorization, so
    // a quarter of the difficulty 1 target is expected. In the malformed case {{}} means one call
    // with empty params: the connection passes the list on without judging it.
    const std::vector<Case> cases = {
        {"ckpool's order, then a job after the handshake",
         kGoodSubscribe + diff2 + j1 + kGoodAuthorize + j2,
         "EOF",
         {j1Params, {"\"j2\""}},
         pool::diff1Target() / 2},
        {"a job between the replies", kGoodSubscribe + j1 + kGoodAuthorize, "EOF", {j1Params}},
        {"a difficulty after the job counts for it",
         kGoodSubscribe + diff2 + j1 + diff4 + kGoodAuthorize,
         "EOF",
         {j1Params},
         pool::diff1Target() / 4},
        {"the later of two jobs", j1 + kGoodSubscribe + j2 + kGoodAuthorize, "EOF", {{"\"j2\""}}},
        {"a later malformed job replaces a good one",
         kGoodSubscribe + j1 + job("[]") + kGoodAuthorize,
         "EOF",
         {{}}},
        {"failed authorize", kGoodSubscribe + diff2 + j1 + authFails,
         "authorize: rpc error: [24,\"no\",null]"},
        {"stream ends before the authorize reply", kGoodSubscribe + j1, "authorize: EOF"},
    };
    for (const auto& k : cases) {
        Conversation c(k.poolSays);
        std::vector<std::vector<std::string>> handed;
        std::optional<mpz_class> target;
        testing::internal::CaptureStderr();
        support::Error err = c.client->serve([&](const auto& client, const auto& params) {
            // Read inside the callback, because after serve() returns the target would be that of
            // the last difficulty, not the one in force at the hand-over.
            if (handed.empty()) target = client->shareTarget();
            handed.push_back(params);
            // Puts the hand-over into the same log as "authorized as", so that comparing the log
            // also checks their order.
            support::logf("handed on");
        });
        auto log = messages(testing::internal::GetCapturedStderr());
        EXPECT_EQ(err.message(), k.error) << k.name;
        EXPECT_EQ(handed, k.handed) << k.name;
        EXPECT_EQ(target, k.target) << k.name;
        std::vector<std::string> wantLog;
        // A bare "EOF" means the stream ended after the handshake; a failure during it carries the
        // "authorize: " prefix, and then neither line is expected.
        if (k.error == "EOF") wantLog.push_back(authorized);
        wantLog.insert(wantLog.end(), k.handed.size(), "handed on");
        EXPECT_EQ(log, wantLog) << k.name;
    }
}

// A pool that asks for a reconnection during the handshake has no use for
// the connection: the handshake ends there, even on a line whose id is the
// awaited reply's or that carries an error, no job is handed on and
// nothing more is written.
TEST(Handshake, EndsWhenThePoolAsksToReconnect) {
    const std::string reconnect = "{\"id\":null,\"method\":\"client.reconnect\",\"params\":[]}\n";
    const std::string j1 = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"j1\"]}\n";
    struct Case {
        std::string poolSays;
        std::string error;
        std::string clientSaid;
    };
    const std::vector<Case> cases = {
        {reconnect + kGoodSubscribe, "subscribe: pool asked to reconnect", kSubscribe},
        {"{\"id\":1,\"method\":\"client.reconnect\",\"result\":[[],\"0a0b\",4],\"error\":[1]}\n",
         "subscribe: pool asked to reconnect", kSubscribe},
        {kGoodSubscribe + j1 + reconnect + kGoodAuthorize, "authorize: pool asked to reconnect",
         std::string(kSubscribe) + kAuthorize},
        {std::string(kGoodSubscribe) +
             "{\"id\":2,\"method\":\"client.reconnect\",\"result\":true}\n",
         "authorize: pool asked to reconnect", std::string(kSubscribe) + kAuthorize},
    };
    for (const auto& k : cases) {
        Conversation c(k.poolSays);
        int handed = 0;
        testing::internal::CaptureStderr();
        support::Error err = c.client->serve([&](const auto&, const auto&) { ++handed; });
        auto log = messages(testing::internal::GetCapturedStderr());
        EXPECT_EQ(err.message(), k.error) << k.poolSays;
        EXPECT_EQ(handed, 0) << k.poolSays;
        EXPECT_EQ(log, std::vector<std::string>{}) << k.poolSays;
        EXPECT_EQ(c.clientSaid(), k.clientSaid) << k.poolSays;
    }
}

// Builds the pair by hand, because the deadline has to be set on the socket before the client
// takes it over.
TEST(Handshake, ReadErrorComesBackUnchanged) {
    auto [mine, peer] = testsock::makePair();
    ASSERT_GE(mine, 0);
    support::Socket socket(mine);
    // The peer stays silent, so the read can end only by running into this deadline.
    socket.setDeadline(std::chrono::steady_clock::now() + 20ms);
    auto client = std::make_shared<pool::Client>(std::move(socket), "R", 1);
    // readUntil() gives the bare read error; the "subscribe: " or "authorize: " in front appears
    // only when the error comes through the handshake.
    EXPECT_EQ(client->readUntil(1).message(), "read: i/o timeout");
    testsock::close(peer);
}

TEST(ReadingLoop, DispatchesLinesAndTearsDown) {
    std::vector<std::vector<std::string>> notifies;
    std::shared_ptr<pool::Client> seen;
    // Everything after the two good replies is for the reading loop. The last line has no newline
    // and must be dropped at the end of the stream, so its error is never logged.
    Conversation c(std::string(kGoodSubscribe) + kGoodAuthorize +
                   "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[2]}\n"
                   "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[null]}\n"
                   "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[\"4\"]}\n"
                   "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[]}\n"
                   "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[1e400]}\n"
                   "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[0.1]}\r\n"
                   "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"j1\", [1,2] ,false]}\n"
                   "{\"method\":\"mining.notify\",\"params\":[],\"error\":\"ignored\"}\n"
                   "{\"id\":7,\"method\":\"client.get_version\",\"params\":[]}\n"
                   "{\"id\":101,\"result\":true,\"error\":null}\n"
                   "{\"id\":102,\"result\":null,\"error\":[23,\"low\",null]}\n"
                   "{\"id\":103,\"error\":false}\n"
                   "{\"id\":104,\"error\":\"\"}\n"
                   "{\"id\":105,\"method\":\"\",\"error\":\"empty method\"}\n"
                   "{\"method\":\"x\",\"error\":\"has method\"}\n"
                   "not json\n{\"id\":1}{}\n\n"
                   "{\"error\":\"unfinished last line\"}");
    auto stop = std::make_shared<support::StopSignal>();
    // Installed before serve() so that the teardown has a current job to stop.
    c.client->switchJob(stop, "");
    testing::internal::CaptureStderr();
    support::Error err = c.client->serve(
        [&](const std::shared_ptr<pool::Client>& client, const std::vector<std::string>& params) {
            seen = client;
            notifies.push_back(params);
        });
    auto log = messages(testing::internal::GetCapturedStderr());

    EXPECT_EQ(err.message(), "EOF");
    // Of the four odd difficulties between 2 and 0.1 only one leaves a line, with zero. An error
    // is logged when the method is absent or empty, even if its value is false or an empty string;
    // a null error, or one on a line with a method, is not.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "authorized as Rpayout (extranonce1=0a0b)",
                       "share difficulty 2.00000000",
                       "share difficulty 0.00000000",
                       "share difficulty 0.10000000",
                       "submit rejected: [23,\"low\",null]",
                       "submit rejected: false",
                       "submit rejected: \"\"",
                       "submit rejected: \"empty method\"",
                   }));
    // The spaces around [1,2] are gone but its text is kept. The second entry comes from the
    // notify with empty params, whose error member does not hold it back.
    EXPECT_EQ(notifies, (std::vector<std::vector<std::string>>{{"\"j1\"", "[1,2]", "false"}, {}}));
    EXPECT_EQ(seen, c.client);
    // 0.1 came last; null, "4", [] and 1e400 changed nothing.
    auto target = c.client->shareTarget();
    ASSERT_TRUE(target.has_value());
    // The double nearest to 0.1 is exactly 3602879701896397 / 2^55. Dividing by it means
    // multiplying by 2^55 and dividing by that integer, which keeps the expected value free of
    // rounding.
    EXPECT_EQ(*target, (pool::diff1Target() << 55) / mpz_class("3602879701896397"));
    // Teardown: the current workers are told to stop, the connection is shut.
    EXPECT_TRUE(stop->isClosed());
    EXPECT_EQ(c.client->currentStop(), nullptr);
    // The client is still alive here, so the end of the stream comes from serve() shutting the
    // connection. The client.get_version request got no answer, or more than two lines would be
    // here.
    EXPECT_EQ(c.clientSaid(), std::string(kSubscribe) + kAuthorize);
    // A late write fails quietly on the dead socket.
    c.client->send(pool::Request{101, "mining.submit", {"late"}});
    // seen was declared before c and would be destroyed after it; this drops the extra owner while
    // c still exists.
    seen.reset();
}

// After the handshake a reconnect request ends the connection as a failed
// read would: nothing after it is read, the workers are told to stop, the
// connection is shut and nothing is answered.
TEST(ReadingLoop, AReconnectRequestEndsTheConnection) {
    std::vector<std::shared_ptr<support::StopSignal>> stops;
    Conversation c(std::string(kGoodSubscribe) + kGoodAuthorize +
                   "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"j1\"]}\n"
                   "{\"id\":5,\"method\":\"client.reconnect\",\"params\":[\"10.0.0.1\",3334,0]}\n"
                   "{\"id\":null,\"method\":\"mining.notify\",\"params\":[\"j2\"]}\n"
                   "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[2]}\n");
    testing::internal::CaptureStderr();
    support::Error err = c.client->serve([&](const auto& client, const auto& params) {
        stops.push_back(std::make_shared<support::StopSignal>());
        client->switchJob(stops.back(), params.at(0));
    });
    auto log = messages(testing::internal::GetCapturedStderr());
    EXPECT_EQ(err.message(), "pool asked to reconnect");
    EXPECT_EQ(log, std::vector<std::string>{"authorized as Rpayout (extranonce1=0a0b)"});
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(stops[0]->isClosed());
    EXPECT_EQ(c.client->currentStop(), nullptr);
    EXPECT_TRUE(c.client->isOver());
    EXPECT_FALSE(c.client->shareTarget().has_value());
    EXPECT_EQ(c.clientSaid(), std::string(kSubscribe) + kAuthorize);
}

// The method is matched as every method is: its decoded text, exactly,
// under a key that matches "method" in any case. Whatever else the line
// holds is not looked at; the other requests pools send stay ignored.
TEST(ReadingLoop, WhichLinesAskForAReconnection) {
    struct Case {
        std::string line;
        bool reconnects;
    };
    const std::vector<Case> cases = {
        {"{\"id\":null,\"method\":\"client.reconnect\",\"params\":[]}", true},
        {"{\"METHOD\":\"client.reconnect\"}", true},
        {"{\"method\":\"client\\u002ereconnect\",\"params\":[\"pool.example\",3333,5]}", true},
        {"{\"id\":101,\"method\":\"client.reconnect\",\"params\":{},\"error\":[21,\"x\",null]}",
         false},  // params not an array: the line does not decode
        {"{\"id\":101,\"method\":\"client.reconnect\",\"result\":true,\"error\":[21,\"x\",null]}",
         true},
        {"{\"method\":null,\"method\":\"client.reconnect\"}", true},
        {"{\"method\":\"client.reconnect\",\"method\":\"x\"}", false},
        {"{\"method\":\"Client.Reconnect\"}", false},
        {"{\"method\":\"client.reconnect \"}", false},
        {"{\"method\":\"mining.reconnect\"}", false},
        {"{\"method\":\"client.reconnect\",}", false},
        {"{\"id\":1,\"result\":\"client.reconnect\"}", false},
        {"{\"params\":[\"client.reconnect\"]}", false},
        {"{\"id\":3,\"method\":\"mining.ping\",\"params\":[]}", false},
        {"{\"id\":null,\"method\":\"client.show_message\",\"params\":[\"bye\"]}", false},
        {"{\"id\":4,\"method\":\"client.get_version\",\"params\":[]}", false},
        {"{\"id\":null,\"method\":\"mining.set_extranonce\",\"params\":[\"0c0d\",4]}", false},
    };
    for (const auto& k : cases) {
        Conversation c(std::string(kGoodSubscribe) + kGoodAuthorize + k.line + "\n" +
                       "{\"id\":null,\"method\":\"mining.set_difficulty\",\"params\":[2]}\n");
        testing::internal::CaptureStderr();
        support::Error err = c.client->serve(nullptr);
        auto log = messages(testing::internal::GetCapturedStderr());
        std::vector<std::string> wantLog = {"authorized as Rpayout (extranonce1=0a0b)"};
        if (!k.reconnects) wantLog.push_back("share difficulty 2.00000000");
        EXPECT_EQ(err.message(), k.reconnects ? "pool asked to reconnect" : "EOF") << k.line;
        EXPECT_EQ(log, wantLog) << k.line;
        EXPECT_EQ(c.clientSaid(), std::string(kSubscribe) + kAuthorize) << k.line;
    }
}

TEST(ReadingLoop, HandshakeFailureShutsTheConnection) {
    Conversation c("{\"id\":1,\"result\":null}\n");
    auto stop = std::make_shared<support::StopSignal>();
    c.client->switchJob(stop, "");
    testing::internal::CaptureStderr();
    // No callback is needed: the handshake fails before a job could be handed on.
    support::Error err = c.client->serve(nullptr);
    // The failure is only returned, not logged, so the caller decides what to report.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(err.message(), "subscribe: bad subscribe result");
    EXPECT_TRUE(stop->isClosed());
    // After a failed subscribe the authorize request must not go out.
    EXPECT_EQ(c.clientSaid(), kSubscribe);  // then the end of the stream
}

TEST(Send, LinesFromManyThreadsStayWhole) {
    pooltest::ClientPair pair;
    // Moved out so that this variable is the only owner and its reset below closes the socket; the
    // pair stays for the pool's end.
    auto client = std::move(pair.client);
    std::string received;
    // Must run alongside the writers: 80 lines of about 100,000 bytes come to some 8 MB, far
    // beyond what the socket buffers hold, so the writers would block without it.
    std::thread reader([&] {
        char buf[65536];
        for (;;) {
            const long n = testsock::readSome(pair.pool, buf, sizeof buf);
            if (n <= 0) return;
            received.append(buf, static_cast<size_t>(n));
        }
    });
    // Long enough that one line is likely to need several writes, which is where lines of
    // different threads could mix.
    const std::string big(100000, 'a');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                client->send(pool::Request{static_cast<uint64_t>(t), "m", {big}});
            }
        });
    }
    // The order matters: the writers use client by reference, so they finish before the reset, and
    // the reader ends only once the reset has closed the stream. After its join, received can be
    // read without a lock.
    for (auto& w : writers) w.join();
    client.reset();  // the last owner lets go: the descriptor closes
    reader.join();
    const std::string lineTail = "\"m\",\"params\":[\"" + big + "\"]}\n";
    size_t pos = 0;
    int lines = 0;
    while (pos < received.size()) {
        // The 6 is the length of {"id": and the 10 below that of ,"method": so only the id between
        // them is left open. Lines may come in any order, but a foreign byte inside one breaks a
        // comparison.
        ASSERT_EQ(received.compare(pos, 6, "{\"id\":"), 0);
        size_t tail = received.find(",\"method\":", pos);
        ASSERT_NE(tail, std::string::npos);
        ASSERT_EQ(received.compare(tail + 10, lineTail.size(), lineTail), 0);
        pos = tail + 10 + lineTail.size();
        ++lines;
    }
    // Four writers with 20 lines each; a lost line would pass the loop above and show only here.
    EXPECT_EQ(lines, 80);
}

}  // namespace
