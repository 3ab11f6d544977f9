// Splitting a dial address "host:port" (the host may be a bracketed IPv6
// literal) into the two strings the resolver takes.
#pragma once

#include <string>

#include "support/error.h"

namespace support {

struct HostPort {
    std::string host;
    std::string port;
};

// The error texts are the ones dial() prints after "dial tcp <address>: ".
Result<HostPort> splitHostPort(const std::string& address);

}  // namespace support
