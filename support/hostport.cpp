/*
 * Cuts an address at the colon before its port, or at the closing bracket when it starts with one;
 * neither part is checked further, so "host:" gives an empty port.
 */
#include "support/hostport.h"

#include <fmt/format.h>

namespace support {

Result<HostPort> splitHostPort(const std::string& address) {
    Result<HostPort> r;
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        if (close == std::string::npos) {
            r.err = Error(fmt::format("address {}: missing ']' in address", address));
            return r;
        }
        if (close + 1 >= address.size() || address[close + 1] != ':') {
            r.err = Error(fmt::format("address {}: missing port in address", address));
            return r;
        }
        // For "[::1]:3333" close is 4, so the host is the 3 characters from 1 and the port starts
        // at 6.
        r.value.host = address.substr(1, close - 1);
        r.value.port = address.substr(close + 2);
        return r;
    }
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
        r.err = Error(fmt::format("address {}: missing port in address", address));
        return r;
    }
    r.value.host = address.substr(0, colon);
    // The split was at the last colon, so another one means an unbracketed IPv6 literal.
    if (r.value.host.find(':') != std::string::npos) {
        r.err = Error(fmt::format("address {}: too many colons in address", address));
        return r;
    }
    r.value.port = address.substr(colon + 1);
    return r;
}

}  // namespace support
