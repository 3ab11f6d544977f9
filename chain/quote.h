// Reading text one UTF-8 character at a time and quoting a single character
// for error messages, so that a bad character in user input is always
// visible in the log, even when it is a control or an invisible one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chain {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

struct DecodedChar {
    char32_t value;  // kReplacementChar for a byte that starts no valid sequence
    size_t length;   // bytes consumed, at least 1
};

// The character starting at text[pos] (pos < text.size()). Overlong forms,
// surrogates, code points above U+10FFFF, stray continuation bytes and
// truncated sequences each give kReplacementChar for the maximal prefix that
// could have started a valid sequence (at least one byte).
DecodedChar decodeUtf8(std::string_view text, size_t pos);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t c);

// c between single quotes: itself (UTF-8) when printable, otherwise a
// backslash escape (\n, \t, ..., \xHH below 0x80, \uHHHH, \UHHHHHHHH);
// the single quote and the backslash are escaped too.
std::string quoteChar(char32_t c);

}  // namespace chain
