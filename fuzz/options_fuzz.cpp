// The command line: arguments split at NUL bytes go through the option
// parser, and every argument also through the -t integer reader, which is
// checked against an independent reading of its grammar: optional sign,
// then decimal digits, or a 0x/0o/0b prefix (either case) or a bare leading
// 0 (octal) with its digits, single underscores only between digits or
// straight after a prefix, value within signed 64 bits.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/velk-miner/options.h"
#include "fuzz/common.h"

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class Ref { ok, syntax, range };

Ref reference(std::string_view s, int64_t& out) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return Ref::syntax;
    int base = 10;
    bool prefixed = false;  // a letter prefix counts as a digit before '_'
    if (s[0] == '0' && s.size() >= 3 &&
        (lower(s[1]) == 'x' || lower(s[1]) == 'o' || lower(s[1]) == 'b')) {
        base = lower(s[1]) == 'x' ? 16 : lower(s[1]) == 'o' ? 8 : 2;
        s.remove_prefix(2);
        prefixed = true;
    } else if (s[0] == '0') {
        base = 8;  // the 0 itself is a digit of the number
    }
    bool lastDigit = prefixed, any = false;
    using u128 = unsigned __int128;
    u128 v = 0;
    bool big = false;
    for (char c : s) {
        if (c == '_') {
            if (!lastDigit) return Ref::syntax;
            lastDigit = false;
            continue;
        }
        int d = digitValue(c);
        if (d >= base) return Ref::syntax;
        lastDigit = true;
        any = true;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (v > static_cast<unsigned __int128>(1) << 64)
            big = true, v = static_cast<unsigned __int128>(1) << 64;
    }
    if (!lastDigit || !any) return Ref::syntax;
    unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;
    if (big || (neg ? v > limit : v >= limit)) return Ref::range;
    out = neg ? static_cast<int64_t>(-static_cast<__int128>(v)) : static_cast<int64_t>(v);
    return Ref::ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    size_t start = 0;
    while (start <= text.size() && args.size() < 64) {
        size_t z = text.find('\0', start);
        if (z == std::string_view::npos) z = text.size();
        args.emplace_back(text.substr(start, z - start));
        start = z + 1;
    }

    for (const auto& a : args) {
        auto got = cli::parseInt64(a);
        int64_t want = 0;
        Ref ref = reference(a, want);
        FUZZ_CHECK((ref == Ref::ok) == !got.err, a);
        if (ref == Ref::ok) FUZZ_CHECK(got.value == want, a);
        // A well-formed integer can fail only by its size.
        if (ref == Ref::range) FUZZ_CHECK(got.err.message() == "value out of range", a);
        if (ref == Ref::syntax)
            FUZZ_CHECK(
                got.err.message() == "parse error" || got.err.message() == "value out of range", a);
    }

    const cli::Options defaults = cli::defaultOptions(4);
    auto result = cli::parseArgs(args, defaults);
    switch (result.status) {
        case cli::ParseStatus::ok:
            FUZZ_CHECK(result.message.empty(), text);
            (void)cli::usageText(result.options);
            break;
        case cli::ParseStatus::error:
            FUZZ_CHECK(!result.message.empty(), text);
            break;
        case cli::ParseStatus::help:
            break;
    }
    return 0;
}
