// A strict JSON reader that keeps the raw bytes of values, and the string
// escaper used for the requests we write.
//
// Reading works on raw texts: the bytes of one value exactly as they stand
// in the input. parse() checks a whole text (RFC 8259 grammar, nesting at
// most kMaxDepth deep, scanned without recursion) and returns the raw text
// of its value; the decode functions turn one raw value into something
// typed. A JSON null decodes to "nothing" rather than failing, the way a
// Stratum pool's nulls are meant: the empty text, the empty list, no number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace support::json {

inline constexpr size_t kMaxDepth = 10000;

// JSON white space: space, tab, line feed, carriage return.
inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The raw text of the single value that text holds, white space around it
// excluded. Fails on anything else (no value, two values, bad grammar, too
// deep a nesting).
Result<std::string_view> parse(std::string_view text);

enum class Kind { Null, False, True, Number, String, Array, Object };
// The kind of a raw value that parse() accepted (decided by its first byte).
Kind kindOf(std::string_view raw);
const char* kindName(Kind kind);

// The raw texts of an array's elements; null gives none.
Result<std::vector<std::string_view>> decodeArray(std::string_view raw);

struct Member {
    std::string key;         // decoded
    std::string_view value;  // raw
};
// An object's members in input order, duplicates kept.
Result<std::vector<Member>> decodeObject(std::string_view raw);

// A string with its escapes decoded; every byte that is not part of valid
// UTF-8, and every unpaired surrogate escape, becomes U+FFFD. Null gives "".
Result<std::string> decodeString(std::string_view raw);

// A number without fraction or exponent within signed 64 bits. Null gives
// none.
Result<std::optional<int64_t>> decodeInt64(std::string_view raw);

// Any number within the range of a double (a number too small for a double
// rounds towards zero; one too large fails). Null gives none.
Result<std::optional<double>> decodeDouble(std::string_view raw);

// Appends s as a JSON string literal, quotes included: \" \\ \b \f \n \r \t,
// \u00XX for the other control bytes, \u003c \u003e \u0026 for < > &,
// \u2028 \u2029, and \ufffd for each byte that is not part of valid UTF-8.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace support::json
