// Validation of the payout address: "R" + Base58(version, payload, checksum).
#include "chain/address.h"

#include <algorithm>
#include <string>
#include <vector>

#include "chain/base58.h"
#include "chain/hash.h"

namespace chain {
namespace {

constexpr uint8_t kAddressVersion = 0x52;
constexpr size_t kDecodedLength = 25;

support::Result<std::array<uint8_t, 20>> fail(std::string message) {
    return {{}, support::Error(std::move(message))};
}

}  // namespace

support::Result<std::array<uint8_t, 20>> ParseAddress(std::string_view text) {
    // The "R" is a literal prefix, not part of the Base58 number.
    if (text.size() < 2 || text[0] != 'R') return fail("address must start with R");

    // A Base58 error is passed on unchanged. The reference taken below stays valid because the
    // decoded result lives until the function returns.
    auto decoded = Base58Decode(text.substr(1));
    if (decoded.err) return {{}, decoded.err};
    const std::vector<uint8_t>& bytes = decoded.value;
    // This check must come before the fixed offsets below: version at 0, payload at 1 to 20,
    // checksum at 21 to 24.
    if (bytes.size() != kDecodedLength) {
        return fail("invalid address length " + std::to_string(bytes.size()));
    }

    const Hash check = DoubleSHA256(std::span(bytes).first(21));
    if (!std::equal(check.begin(), check.begin() + 4, bytes.begin() + 21)) {
        return fail("address checksum mismatch");
    }
    // Tested after the checksum, so a mistyped address is normally reported as a checksum
    // mismatch, and this message means an intact address of another kind.
    if (bytes[0] != kAddressVersion) return fail("unknown address version");

    std::array<uint8_t, 20> payload{};
    std::copy(bytes.begin() + 1, bytes.begin() + 21, payload.begin());
    return {payload, {}};
}

}  // namespace chain
