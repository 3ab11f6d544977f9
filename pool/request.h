// The requests the miner sends: the record, the ids it gives them and their
// encoding as one line of JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pool {

// A request line: {"id":N,"method":"...","params":["...",...]}.
struct Request {
    uint64_t id = 0;
    std::string method;
    std::vector<std::string> params;
};

// Request ids: the two handshake requests, then one per share submitted on
// the connection, counting up from the first.
inline constexpr uint64_t kSubscribeId = 1;
inline constexpr uint64_t kAuthorizeId = 2;
inline constexpr uint64_t kFirstSubmitId = 101;

// The authorize request's password when none is given; pools commonly
// ignore it.
inline constexpr std::string_view kPlaceholderPassword = "x";

// The request as one JSON text without the line feed: keys sorted, no white
// space, strings escaped the way the common JSON encoders do it.
std::string encodeRequest(const Request& request);

}  // namespace pool
