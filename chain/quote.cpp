/*
 * Decodes UTF-8 text into code points and renders a single code point as quoted, visible text. A
 * caller walks a string by adding the returned length to its position, which moves forward even
 * over malformed bytes. Quoting tries the named escapes first, then the character itself if the
 * range table calls it printable, then a hex escape. The only shared data is constant.
 */
#include "chain/quote.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace chain {
namespace {

// Code points at which printability changes, starting from not printable. They must stay in
// ascending order, since the lookup is a binary search.
constexpr uint32_t kPrintableFlips[] = {
#include "chain/printable_ranges.inc"
};

bool isContinuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Does not reject surrogates or values above U+10FFFF, so the caller has to bound c. U+00E9 takes
// the two-byte branch and gives C3 A9.
void appendUtf8(std::string& out, char32_t c) {
    const auto cp = static_cast<uint32_t>(c);
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Writes the highest digit first, with leading zeros: 0x1b with two digits uses shifts 4 and 0.
// Bits above the requested digits are dropped, so the caller picks a width that fits.
void appendHex(std::string& out, uint32_t v, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
}

}  // namespace

DecodedChar decodeUtf8(std::string_view text, size_t pos) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (lead < 0x80) return {lead, 1};

    // The lead byte fixes the length and the range of the second byte; the
    // narrowed ranges after E0, ED, F0 and F4 are what exclude overlong
    // forms, surrogates and code points beyond U+10FFFF.
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    uint32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {kReplacementChar, 1};
    }

    for (size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) return {kReplacementChar, i};
        const auto b = static_cast<uint8_t>(text[pos + i]);
        const bool ok = i == 1 ? (b >= low && b <= high) : isContinuation(b);
        // The offending byte is not consumed, so it is decoded afresh next time: E2 82 41 gives a
        // replacement of length 2, then "A".
        if (!ok) return {kReplacementChar, i};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {static_cast<char32_t>(cp), length};
}

bool isPrintable(char32_t c) {
    const auto cp = static_cast<uint32_t>(c);
    // Index of the first flip above cp; an odd count of flips at or below
    // cp means cp sits in a printable range.
    const auto* it = std::upper_bound(std::begin(kPrintableFlips), std::end(kPrintableFlips), cp);
    // With flips at 0x20 and 0x7F, "A" has one flip at or below it and is printable, while 0x7F
    // has two and is not.
    return (it - std::begin(kPrintableFlips)) % 2 == 1;
}

std::string quoteChar(char32_t c) {
    struct Escape {
        char32_t c;
        const char* text;
    };
    static constexpr Escape kNamedEscapes[] = {
        {U'\'', "\\'"}, {U'\\', "\\\\"}, {U'\a', "\\a"}, {U'\b', "\\b"}, {U'\f', "\\f"},
        {U'\n', "\\n"}, {U'\r', "\\r"},  {U'\t', "\\t"}, {U'\v', "\\v"},
    };

    std::string out = "'";
    const auto cp = static_cast<uint32_t>(c);
    const auto* named = std::find_if(std::begin(kNamedEscapes), std::end(kNamedEscapes),
                                     [c](const Escape& e) { return e.c == c; });
    // Comes before the printability test, which could otherwise let a bare quote or backslash
    // through.
    if (named != std::end(kNamedEscapes)) {
        out += named->text;
    } else if (cp <= 0x10FFFF && isPrintable(c)) {
        appendUtf8(out, c);
    } else if (cp < 0x80) {
        out += "\\x";
        appendHex(out, cp, 2);
    } else if (cp < 0x10000) {
        out += "\\u";
        appendHex(out, cp, 4);
    } else {
        out += "\\U";
        // Eight digits hold any 32-bit value, so one beyond U+10FFFF is also shown in full.
        appendHex(out, cp, 8);
    }
    out += '\'';
    return out;
}

}  // namespace chain
