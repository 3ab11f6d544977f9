/*
 * Converts between bytes and hex text, two digits per byte, high digit first. Decoding checks the
 * whole text before it allocates, so a failure leaves the value empty and the digit lookup cannot
 * return -1 in the second loop.
 */
#include "support/hex.h"

#include <fmt/format.h>

namespace support {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Result<std::vector<uint8_t>> hexDecode(std::string_view text) {
    Result<std::vector<uint8_t>> r;
    for (size_t i = 0; i < text.size(); ++i) {
        if (hexDigitValue(text[i]) < 0) {
            r.err = Error(fmt::format("invalid hex byte {:#04x} at offset {}",
                                      static_cast<unsigned char>(text[i]), i));
            return r;
        }
    }
    // Tested after the characters, so "0g1" reports the byte 0x67 at offset 1 and not its odd
    // length.
    if (text.size() % 2 != 0) {
        r.err = Error(fmt::format("odd length hex string ({} digits)", text.size()));
        return r;
    }
    r.value.resize(text.size() / 2);
    for (size_t i = 0; i < r.value.size(); ++i) {
        r.value[i] =
            static_cast<uint8_t>(hexDigitValue(text[2 * i]) << 4 | hexDigitValue(text[2 * i + 1]));
    }
    return r;
}

std::string hexEncode(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return out;
}

}  // namespace support
