// UTF-8 and printable text: the program's one UTF-8 decoder and encoder, the
// one table of printable characters, and the backslash quoting that puts
// user input into messages so that a bad character is always visible, even
// when it is a control or an invisible one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// How decodeUtf8 reports bytes that start no valid sequence: overlong forms,
// surrogates, code points above U+10FFFF, stray continuation bytes and
// truncated sequences.
enum class BadUtf8 {
    // Each such byte is one bad character of one byte; decoding resumes at
    // the next byte. This is what JSON writers and readers do with it.
    eachByte,
    // The longest prefix that could have begun a valid sequence (at least one
    // byte) is one bad character: what a reader of characters sees as one.
    maximalSubpart,
};

struct Utf8Char {
    char32_t value;  // kReplacementChar when !valid
    size_t length;   // bytes consumed, at least 1
    bool valid;      // false for bad bytes; a real U+FFFD in the text is valid
};

// The character starting at text[pos] (pos < text.size()).
Utf8Char decodeUtf8(std::string_view text, size_t pos, BadUtf8 bad);

// c (at most U+10FFFF, not a surrogate) in UTF-8.
void appendUtf8(std::string& out, char32_t c);

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t c);

// c as it stands inside a literal between two `quote` characters: itself in
// UTF-8 when printable; the quote and the backslash behind a backslash;
// \a \b \f \n \r \t \v; other ASCII controls and DEL as \xhh; any other code
// point (unprintable, surrogate, beyond U+10FFFF) as \uhhhh or \Uhhhhhhhh.
void appendEscaped(std::string& out, char32_t c, char quote);

// One character between single quotes: the Base58 error's %q.
std::string quoteChar(char32_t c);

// A text between double quotes: the option parser's %q and the listing's
// string defaults. Every byte that is not part of valid UTF-8 becomes \xhh
// on its own.
std::string quoteText(std::string_view text);

}  // namespace support
