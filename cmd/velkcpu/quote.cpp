// Value quoting for the option parser. The printable test is a table of
// escaped ranges generated from the Unicode database (gen_unprintable.py).
#include "cmd/velkcpu/quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace cli {
namespace {

struct CodeRange {
    char32_t lo;
    char32_t hi;
};

constexpr CodeRange kUnprintable[] = {
#include "cmd/velkcpu/unprintable.inc"
};

// Decodes one well-formed UTF-8 sequence at the front of `s` (no overlong
// forms, no surrogates, nothing above U+10FFFF). Returns its length and code
// point, or length 0 when the first byte does not start one.
std::pair<size_t, char32_t> decodeUtf8(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t b0 = byte(0);
    if (b0 < 0x80) return {1, b0};
    size_t len = 0;
    char32_t cp = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {0, 0};
    }
    if (s.size() < len) return {0, 0};
    for (size_t i = 1; i < len; ++i) {
        const uint8_t b = byte(i);
        const uint8_t min = i == 1 ? lo : uint8_t{0x80};
        const uint8_t max = i == 1 ? hi : uint8_t{0xBF};
        if (b < min || b > max) return {0, 0};
        cp = (cp << 6) | (b & 0x3Fu);
    }
    return {len, cp};
}

}  // namespace

bool isPrintable(char32_t cp) {
    const auto it = std::upper_bound(std::begin(kUnprintable), std::end(kUnprintable), cp,
                                     [](char32_t c, const CodeRange& r) { return c < r.lo; });
    if (it == std::begin(kUnprintable)) return true;
    return cp > std::prev(it)->hi;
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const auto [len, cp] = decodeUtf8(text);
        if (len == 0) {
            out += fmt::format("\\x{:02x}", static_cast<uint8_t>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (isPrintable(cp)) {
            out.append(text.substr(0, len));
        } else {
            switch (cp) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (cp < 0x20 || cp == 0x7F) {
                        out += fmt::format("\\x{:02x}", static_cast<uint32_t>(cp));
                    } else if (cp < 0x10000) {
                        out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
                    } else {
                        out += fmt::format("\\U{:08x}", static_cast<uint32_t>(cp));
                    }
            }
        }
        text.remove_prefix(len);
    }
    out += '"';
    return out;
}

}  // namespace cli
