// The JSON scanner keeps an explicit stack of open containers instead of
// recursing, so a hostile line of a million '[' costs memory in proportion
// to the allowed depth, never the thread's stack.
#include "support/json.h"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "support/hex.h"
#include "support/platform.h"
#include "support/text.h"

namespace support::json {
namespace {

// A position at or past the end means the text was cut short. Offsets count from the start of the
// view passed in, and a byte outside printable ASCII is shown as hex so that it cannot garble the
// message.
Error syntaxError(std::string_view s, size_t pos) {
    if (pos >= s.size()) return Error("json: unexpected end of input");
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x20 && c < 0x7f) {
        return Error(fmt::format("json: invalid character '{}' at offset {}", s[pos], pos));
    }
    return Error(fmt::format("json: invalid byte {:#04x} at offset {}", c, pos));
}

// May leave pos at the end of s, so the scanners test the bound again before they read s[pos].
void skipSpace(std::string_view s, size_t& pos) {
    while (pos < s.size() && isSpace(s[pos])) ++pos;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// pos at the opening quote; on success pos is just past the closing one.
Error scanString(std::string_view s, size_t& pos) {
    ++pos;
    while (pos < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c == '"') {
            ++pos;
            return Error();
        }
        // Control bytes must be escaped inside a string. Bytes from 0x80 up pass here unchecked;
        // decodeString deals with bad UTF-8.
        if (c < 0x20) return syntaxError(s, pos);
        if (c != '\\') {
            ++pos;
            continue;
        }
        // A backslash as the last byte leaves the loop and is reported as the end of input.
        if (++pos >= s.size()) break;
        switch (s[pos]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                ++pos;
                break;
            case 'u':
                ++pos;
                // Only the four digits are checked here; whether surrogates pair up is settled in
                // decodeString.
                for (int i = 0; i < 4; ++i, ++pos) {
                    if (pos >= s.size() || hexDigitValue(s[pos]) < 0) return syntaxError(s, pos);
                }
                break;
            default:
                return syntaxError(s, pos);
        }
    }
    return syntaxError(s, pos);
}

// Stops at the first byte that cannot continue the number and leaves judging it to the caller: in
// "01" the scan ends after the 0, and the 1 is then refused as neither a comma, a closing bracket
// nor the end.
Error scanNumber(std::string_view s, size_t& pos) {
    if (pos < s.size() && s[pos] == '-') ++pos;
    if (pos >= s.size()) return syntaxError(s, pos);
    if (s[pos] == '0') {
        ++pos;
    } else if (isDigit(s[pos])) {
        while (pos < s.size() && isDigit(s[pos])) ++pos;
    } else {
        return syntaxError(s, pos);
    }
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (pos >= s.size() || !isDigit(s[pos])) return syntaxError(s, pos);
        while (pos < s.size() && isDigit(s[pos])) ++pos;
    }
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
        if (pos >= s.size() || !isDigit(s[pos])) return syntaxError(s, pos);
        while (pos < s.size() && isDigit(s[pos])) ++pos;
    }
    return Error();
}

// Matches only the word itself; for "nulls" it succeeds after four bytes and the caller trips over
// the s.
Error scanLiteral(std::string_view s, size_t& pos, std::string_view word) {
    for (char w : word) {
        if (pos >= s.size() || s[pos] != w) return syntaxError(s, pos);
        ++pos;
    }
    return Error();
}

// After '{' or ',' inside an object: a key, white space and the colon, and
// the white space before the member's value.
Error scanKey(std::string_view s, size_t& pos) {
    // This also refuses a trailing comma, as in {"a":1,}, where a brace stands in place of the
    // key.
    if (pos >= s.size() || s[pos] != '"') return syntaxError(s, pos);
    if (Error e = scanString(s, pos)) return e;
    skipSpace(s, pos);
    if (pos >= s.size() || s[pos] != ':') return syntaxError(s, pos);
    ++pos;
    skipSpace(s, pos);
    return Error();
}

// Scans one value that begins at pos (no white space before it); on success
// pos is just past its last byte.
Error scanValue(std::string_view s, size_t& pos) {
    // One byte per open level, which is all that is needed to know which bracket closes it and
    // whether a key must follow a comma. For [1,{}] it goes "[", "[{", "[", empty, and the scan
    // returns with pos at 6.
    std::string stack;  // the open containers, '[' or '{'
    for (;;) {
        // A value starts here.
        if (pos >= s.size()) return syntaxError(s, pos);
        switch (s[pos]) {
            case '{':
            case '[': {
                // Tested before the push, so kMaxDepth nested containers pass and one more fails.
                if (stack.size() >= kMaxDepth) return Error("json: exceeded max depth");
                char open = s[pos];
                stack.push_back(open);
                ++pos;
                skipSpace(s, pos);
                // An empty container has to be caught here, because past this point a value or key
                // is required. It counts as a finished value, so the break leads to the closing
                // loop below.
                if (pos < s.size() && s[pos] == (open == '{' ? '}' : ']')) {
                    ++pos;
                    stack.pop_back();
                    break;
                }
                if (open == '{') {
                    if (Error e = scanKey(s, pos)) return e;
                }
                // Goes round the outer loop, skipping the closing loop, since no value has ended
                // yet.
                continue;  // the first element's value
            }
            case '"':
                if (Error e = scanString(s, pos)) return e;
                break;
            case 't':
                if (Error e = scanLiteral(s, pos, "true")) return e;
                break;
            case 'f':
                if (Error e = scanLiteral(s, pos, "false")) return e;
                break;
            case 'n':
                if (Error e = scanLiteral(s, pos, "null")) return e;
                break;
            default:
                if (s[pos] != '-' && !isDigit(s[pos])) return syntaxError(s, pos);
                if (Error e = scanNumber(s, pos)) return e;
                break;
        }
        // A value has ended: close containers until one wants another value.
        for (;;) {
            // Returns before skipping white space, so that pos stays right behind the value;
            // parse() and the decoders cut their raw texts at that point.
            if (stack.empty()) return Error();
            skipSpace(s, pos);
            if (pos >= s.size()) return syntaxError(s, pos);
            char top = stack.back();
            if (s[pos] == ',') {
                ++pos;
                skipSpace(s, pos);
                if (top == '{') {
                    if (Error e = scanKey(s, pos)) return e;
                }
                // Leaves only the closing loop; the outer loop then demands a value, so [1,] fails
                // at the bracket.
                break;
            }
            // The closing bracket must match the innermost open container: [1} fails here.
            if (s[pos] != (top == '{' ? '}' : ']')) return syntaxError(s, pos);
            ++pos;
            stack.pop_back();
        }
    }
}

// Keeps error messages short: up to 40 bytes stay whole, longer texts become 37 bytes and three
// dots. The callers pass numbers, which are ASCII, so the cut cannot split a character.
std::string shortened(std::string_view raw) {
    if (raw.size() <= 40) return std::string(raw);
    return std::string(raw.substr(0, 37)) + "...";
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Needs four hex digits at pos, which scanString has already checked; a -1 from hexDigitValue
// would set every bit of v. The digits 20ac give 0x20AC.
uint32_t hex4(std::string_view s, size_t pos) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 4 | static_cast<uint32_t>(hexDigitValue(s[pos + i]));
    return v;
}

template <class T>
Result<T> failure(Error e) {
    Result<T> r;
    r.err = std::move(e);
    return r;
}

// raw must be a value that parse() accepted, as the kind is read from its first byte alone.
Error wrongKind(std::string_view raw, const char* want) {
    return Error(fmt::format("json: cannot decode {} into {}", kindName(kindOf(raw)), want));
}

}  // namespace

// The result is a view into text, not a copy, so the caller's buffer must outlive it. For "  [1] "
// start is 2 and end is 5, and the trailing space brings pos to 6, the size.
Result<std::string_view> parse(std::string_view text) {
    size_t pos = 0;
    skipSpace(text, pos);
    size_t start = pos;
    if (Error e = scanValue(text, pos)) return failure<std::string_view>(e);
    size_t end = pos;
    skipSpace(text, pos);
    // Anything but white space after the value fails, which is how a second value is refused.
    if (pos != text.size()) return failure<std::string_view>(syntaxError(text, pos));
    Result<std::string_view> r;
    r.value = text.substr(start, end - start);
    return r;
}

Kind kindOf(std::string_view raw) {
    // An empty view would fall to Number; the decoders avoid that by passing only what parse()
    // returned, which has at least one byte.
    switch (raw.empty() ? '\0' : raw[0]) {
        case 'n':
            return Kind::Null;
        case 'f':
            return Kind::False;
        case 't':
            return Kind::True;
        case '"':
            return Kind::String;
        case '[':
            return Kind::Array;
        case '{':
            return Kind::Object;
        default:
            return Kind::Number;
    }
}

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::False:
        case Kind::True:
            return "bool";
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    return "value";
}

// The elements are views into raw and live only as long as its buffer. Because parse() has checked
// the whole text first, the loop below can read s[pos] without bound tests and ignore scan errors.
// Each element is a raw value, ready for another decode call.
Result<std::vector<std::string_view>> decodeArray(std::string_view raw) {
    using R = Result<std::vector<std::string_view>>;
    auto p = parse(raw);
    if (p.err) return failure<std::vector<std::string_view>>(p.err);
    std::string_view s = p.value;
    R r;
    // Null succeeds with an empty list, so a caller cannot tell it from [].
    if (kindOf(s) == Kind::Null) return r;
    if (kindOf(s) != Kind::Array)
        return failure<std::vector<std::string_view>>(wrongKind(s, "array"));
    size_t pos = 1;
    skipSpace(s, pos);
    if (s[pos] == ']') return r;
    for (;;) {
        size_t start = pos;
        scanValue(s, pos);  // already known to be valid
        r.value.push_back(s.substr(start, pos - start));
        skipSpace(s, pos);
        if (s[pos] == ']') return r;
        ++pos;  // ','
        skipSpace(s, pos);
    }
}

// Null is refused here as the wrong kind, unlike in the other decoders. Keys are copied, while the
// values are views into raw.
Result<std::vector<Member>> decodeObject(std::string_view raw) {
    auto p = parse(raw);
    if (p.err) return failure<std::vector<Member>>(p.err);
    std::string_view s = p.value;
    Result<std::vector<Member>> r;
    if (kindOf(s) != Kind::Object) return failure<std::vector<Member>>(wrongKind(s, "object"));
    size_t pos = 1;
    skipSpace(s, pos);
    if (s[pos] == '}') return r;
    for (;;) {
        size_t keyStart = pos;
        scanString(s, pos);
        Member m;
        m.key = decodeString(s.substr(keyStart, pos - keyStart)).value;
        skipSpace(s, pos);
        ++pos;  // ':'
        skipSpace(s, pos);
        size_t start = pos;
        scanValue(s, pos);
        m.value = s.substr(start, pos - start);
        r.value.push_back(std::move(m));
        skipSpace(s, pos);
        if (s[pos] == '}') return r;
        ++pos;  // ','
        skipSpace(s, pos);
    }
}

// Builds a new string, so the result does not depend on raw staying alive. Since parse() has
// accepted the text, each backslash has its full escape before the closing quote and the reads
// ahead stay in range.
Result<std::string> decodeString(std::string_view raw) {
    auto p = parse(raw);
    if (p.err) return failure<std::string>(p.err);
    std::string_view s = p.value;
    Result<std::string> r;
    if (kindOf(s) == Kind::Null) return r;
    if (kindOf(s) != Kind::String) return failure<std::string>(wrongKind(s, "string"));
    std::string& out = r.value;
    // Only a first guess: a bad byte grows from one byte to the three of U+FFFD, so the output can
    // be longer than the input.
    out.reserve(s.size());
    size_t pos = 1;
    const size_t end = s.size() - 1;  // the closing quote
    while (pos < end) {
        unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c == '\\') {
            char e = s[pos + 1];
            pos += 2;
            switch (e) {
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    uint32_t cp = hex4(s, pos);
                    pos += 4;
                    if (cp >= 0xD800 && cp < 0xE000) {
                        // Only a high surrogate directly followed by an
                        // escaped low one makes a character.
                        if (cp < 0xDC00 && pos + 6 <= end && s[pos] == '\\' && s[pos + 1] == 'u') {
                            uint32_t lo = hex4(s, pos + 2);
                            if (lo >= 0xDC00 && lo < 0xE000) {
                                pos += 6;
                                appendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                                break;
                            }
                        }
                        cp = 0xFFFD;
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default:
                    out.push_back(e);
                    break;  // " \ /
            }
            continue;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++pos;
            continue;
        }
        // The view ends before the closing quote, so a sequence cut off at the end of the string
        // cannot take the quote in.
        const Utf8Char u = decodeUtf8(s.substr(0, end), pos, BadUtf8::eachByte);
        if (u.valid) {
            out.append(s.substr(pos, u.length));
        } else {
            out.append(kReplacement);
        }
        pos += u.length;
    }
    return r;
}

Result<std::optional<int64_t>> decodeInt64(std::string_view raw) {
    using T = std::optional<int64_t>;
    auto p = parse(raw);
    if (p.err) return failure<T>(p.err);
    std::string_view s = p.value;
    Result<T> r;
    if (kindOf(s) == Kind::Null) return r;
    if (kindOf(s) != Kind::Number) return failure<T>(wrongKind(s, "integer"));
    // Decided by spelling, not by value: 1.0 and 1e3 are refused although they are whole numbers.
    if (s.find_first_of(".eE") != std::string_view::npos) {
        return failure<T>(
            Error(fmt::format("json: cannot decode number {} into integer", shortened(s))));
    }
    int64_t v = 0;
    // Works on the view directly, with no terminator needed. The grammar is already checked, so
    // what can fail here is the range, as with 9223372036854775808, one above the largest int64_t.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) {
        return failure<T>(
            Error(fmt::format("json: number {} out of 64-bit integer range", shortened(s))));
    }
    r.value = v;
    return r;
}

Result<std::optional<double>> decodeDouble(std::string_view raw) {
    using T = std::optional<double>;
    auto p = parse(raw);
    if (p.err) return failure<T>(p.err);
    std::string_view s = p.value;
    Result<T> r;
    if (kindOf(s) == Kind::Null) return r;
    if (kindOf(s) != Kind::Number) return failure<T>(wrongKind(s, "number"));
    std::string text(s);  // strtod needs the terminator
    errno = 0;
    char* endp = nullptr;
    double v = strtodC(text.c_str(), &endp);
    // Only an infinite result is refused, so a number that underflows to zero is accepted.
    if (std::isinf(v)) {
        return failure<T>(
            Error(fmt::format("json: number {} out of floating-point range", shortened(s))));
    }
    r.value = v;
    return r;
}

void appendQuoted(std::string& out, std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('"');
    size_t pos = 0;
    while (pos < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            ++pos;
            switch (c) {
                case '"':
                    out += "\\\"";
                    continue;
                case '\\':
                    out += "\\\\";
                    continue;
                case '\b':
                    out += "\\b";
                    continue;
                case '\f':
                    out += "\\f";
                    continue;
                case '\n':
                    out += "\\n";
                    continue;
                case '\r':
                    out += "\\r";
                    continue;
                case '\t':
                    out += "\\t";
                    continue;
                case '<':
                case '>':
                case '&':
                    break;
                default:
                    // Other control bytes fall out of the switch; 0x7f is not among them and is
                    // written as it is.
                    if (c >= 0x20) {
                        out.push_back(static_cast<char>(c));
                        continue;
                    }
            }
            out += "\\u00";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0xF]);
            continue;
        }
        const Utf8Char u = decodeUtf8(s, pos, BadUtf8::eachByte);
        if (!u.valid) {
            // Written as an ASCII escape, where decodeString puts the three raw bytes of the same
            // character.
            out += "\\ufffd";
        } else if (u.value == U'\u2028') {
            out += "\\u2028";
        } else if (u.value == U'\u2029') {
            out += "\\u2029";
        } else {
            out.append(s.substr(pos, u.length));
        }
        pos += u.length;
    }
    out.push_back('"');
}

}  // namespace support::json
