// The printable test is a binary search in a table of ranges generated from
// the Unicode database by scripts/gen_printable.py.
#include "support/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace support {
namespace {

// Both ends are inclusive. The table must be in ascending order without overlaps, because
// isPrintable searches it by lo and then looks at a single range.
struct CodeRange {
    char32_t lo;
    char32_t hi;
};

constexpr CodeRange kPrintable[] = {
#include "support/printable.inc"
};

// Writes exactly `digits` lowercase hex digits, highest first: 0x1b with 2 digits takes shifts 4
// and 0 and gives "1b". Leading zeros are kept, and bits above the asked width are dropped.
void appendHex(std::string& out, uint32_t v, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
}

}  // namespace

// Reads text[pos] unchecked, so the caller must keep pos inside the text; the bytes after it are
// checked against the end here.
Utf8Char decodeUtf8(std::string_view text, size_t pos, BadUtf8 bad) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (lead < 0x80) return {lead, 1, true};

    // subpart is the number of bytes that were still acceptable. For E2 82 41 the third byte
    // fails, so maximalSubpart consumes 2 bytes and eachByte 1.
    const auto invalid = [bad](size_t subpart) {
        return Utf8Char{kReplacementChar, bad == BadUtf8::eachByte ? 1 : subpart, false};
    };

    // The lead byte fixes the length and the range of the second byte; the
    // narrowed ranges after E0, ED, F0 and F4 are what exclude overlong
    // forms, surrogates and code points beyond U+10FFFF.
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;
    uint32_t cp = 0;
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
        // Continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF end up here.
        return invalid(1);
    }

    for (size_t i = 1; i < length; ++i) {
        if (pos + i >= text.size()) return invalid(i);
        const auto b = static_cast<uint8_t>(text[pos + i]);
        const uint8_t min = i == 1 ? low : uint8_t{0x80};
        const uint8_t max = i == 1 ? high : uint8_t{0xBF};
        // The offending byte is not counted in the length, so decoding resumes on it at the latest
        // and a valid character there is not lost.
        if (b < min || b > max) return invalid(i);
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {static_cast<char32_t>(cp), length, true};
}

// Does not check its input: a surrogate would come out as three bytes that decodeUtf8 rejects.
// U+00E9 becomes C3 A9.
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

bool isPrintable(char32_t c) {
    // The last range that starts at or below c decides.
    const auto* it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), c,
                                      [](char32_t v, const CodeRange& r) { return v < r.lo; });
    // The search returns the first range starting above c, so the candidate is the one before it;
    // at the beginning there is none, and c lies below the whole table.
    return it != std::begin(kPrintable) && c <= std::prev(it)->hi;
}

void appendEscaped(std::string& out, char32_t c, char quote) {
    const auto cp = static_cast<uint32_t>(c);
    // Tested before isPrintable, which would let both characters through bare. Only the given
    // quote is escaped: a double quote inside single quotes stays as it is.
    if (cp == static_cast<uint8_t>(quote) || c == U'\\') {
        out += '\\';
        out += static_cast<char>(cp);
        return;
    }
    if (isPrintable(c)) {
        appendUtf8(out, c);
        return;
    }
    switch (c) {
        case U'\a':
            out += "\\a";
            return;
        case U'\b':
            out += "\\b";
            return;
        case U'\f':
            out += "\\f";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\t':
            out += "\\t";
            return;
        case U'\v':
            out += "\\v";
            return;
        default:
            break;
    }
    if (cp < 0x80) {
        out += "\\x";
        appendHex(out, cp, 2);
    } else if (cp < 0x10000) {
        out += "\\u";
        appendHex(out, cp, 4);
    } else {
        out += "\\U";
        appendHex(out, cp, 8);
    }
}

std::string quoteChar(char32_t c) {
    std::string out = "'";
    appendEscaped(out, c, '\'');
    out += '\'';
    return out;
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    for (size_t pos = 0; pos < text.size();) {
        // With eachByte a bad sequence has length 1, so the single byte at pos is all that the \x
        // branch must show.
        const Utf8Char c = decodeUtf8(text, pos, BadUtf8::eachByte);
        if (c.valid) {
            appendEscaped(out, c.value, '"');
        } else {
            out += "\\x";
            appendHex(out, static_cast<uint8_t>(text[pos]), 2);
        }
        pos += c.length;
    }
    out += '"';
    return out;
}

}  // namespace support
