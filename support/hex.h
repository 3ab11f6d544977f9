// Hexadecimal: decoding of either case (two digits per byte, high digit
// first) and lower-case encoding.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace support {

// Fails on an odd number of digits or any non-hex character; the empty text
// gives zero bytes.
Result<std::vector<uint8_t>> hexDecode(std::string_view text);
std::string hexEncode(std::span<const uint8_t> bytes);

// The value of one hex digit of either case, or -1 for any other character.
int hexDigitValue(char c);

}  // namespace support
