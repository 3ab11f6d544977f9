// Base58Decode and ParseAddress on any text. Base58 is a bijection between
// texts over its alphabet and byte strings (leading '1's are leading zero
// bytes), so every decoded text must encode back to itself.
#include <gmpxx.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chain/address.h"
#include "chain/base58.h"
#include "fuzz/common.h"

namespace {

constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Rebuilds the text from the bytes by big-number division. Leading zero bytes add nothing to the
// number, so they are counted apart and put back as '1's: bytes 0, 0, 58 give two '1's, then 58 =
// 1 * 58 + 0 gives "21", together "1121".
std::string encode(const std::vector<uint8_t>& bytes) {
    size_t zeros = 0;
    while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
    mpz_class n;
    if (!bytes.empty()) mpz_import(n.get_mpz_t(), bytes.size(), 1, 1, 0, 0, bytes.data());
    std::string digits;
    while (n > 0) {
        mpz_class r = n % 58;
        // Remainders come out lowest digit first, so each one goes in front.
        digits.insert(digits.begin(), kAlphabet[r.get_ui()]);
        n /= 58;
    }
    return std::string(zeros, '1') + digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    auto decoded = chain::Base58Decode(text);
    // Empty text counts as alphabet-only, so it must decode without an error.
    bool alphabetOnly = text.find_first_not_of(kAlphabet) == std::string_view::npos;
    FUZZ_CHECK(alphabetOnly == !decoded.err, text);
    if (decoded.err) {
        FUZZ_CHECK(decoded.value.empty(), text);
        FUZZ_CHECK(decoded.err.message().rfind("invalid base58 character '", 0) == 0,
                   decoded.err.message());
    } else {
        FUZZ_CHECK(encode(decoded.value) == text, text);
    }

    auto addr = chain::ParseAddress(text);
    if (addr.err) {
        // A refused address must leave no partial bytes behind in the value.
        for (uint8_t b : addr.value) FUZZ_CHECK(b == 0, text);
    } else {
        FUZZ_CHECK(text.size() == 35 && text[0] == 'R', text);
        auto raw = chain::Base58Decode(text.substr(1));
        // The size test comes before raw.value[0], so a short result fails the check instead of
        // being read past its end.
        FUZZ_CHECK(!raw.err && raw.value.size() == 25 && raw.value[0] == 0x52, text);
        FUZZ_CHECK(std::equal(addr.value.begin(), addr.value.end(), raw.value.begin() + 1), text);
    }
    return 0;
}
