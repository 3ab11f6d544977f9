// Option parsing and the usage listing. Parsing is our own because the
// syntax, the messages and the exit statuses are part of the interface.
#include "cmd/velk-miner/options.h"

#include <fmt/format.h>

#include <cstdio>
#include <limits>
#include <optional>

#include "pool/request.h"
#include "support/hex.h"
#include "support/text.h"

namespace cli {
namespace {

enum class Kind { text, integer };

struct OptionDef {
    std::string_view name;
    Kind kind;
    std::string_view help;
};

// In the order of the listing: ascending by name.
constexpr OptionDef kOptions[] = {
    {"o", Kind::text, "pool URL or host:port"},
    {"p", Kind::text, "password (ignored by Velk solo pool)"},
    {"t", Kind::integer, "CPU threads"},
    {"u", Kind::text, "payout address R..."},
};

// Matches the name exactly, case included. The pointer goes into the constant table, so it stays
// valid for the whole run; null means no such option.
const OptionDef* findOption(std::string_view name) {
    for (const OptionDef& def : kOptions) {
        if (def.name == name) return &def;
    }
    return nullptr;
}

// The string behind a text option; works on const and mutable records alike.
template <class Record>
auto* textField(Record& options, std::string_view name) {
    if (name == "o") return &options.pool;
    if (name == "p") return &options.password;
    // Every name other than o and p lands here, so a new text option needs its own branch above or
    // it would overwrite the payout address.
    return &options.payout;
}

support::Error setOption(Options& options, const OptionDef& def, std::string_view value) {
    if (def.kind == Kind::text) {
        *textField(options, def.name) = std::string(value);
        return {};
    }
    support::Result<int64_t> n = parseInt64(value);
    if (n.err) {
        return support::Error(fmt::format("invalid value {} for flag -{}: {}",
                                          support::quoteText(value), def.name, n.err.message()));
    }
    // Integer options are stored without looking at the name, and zero or negative counts pass;
    // main clamps the number afterwards.
    options.threads = n.value;
    return {};
}

// The default as the listing shows it, or nothing for the kind's zero value.
std::optional<std::string> listedDefault(const Options& defaults, const OptionDef& def) {
    if (def.kind == Kind::integer) {
        if (defaults.threads == 0) return std::nullopt;
        return fmt::format("{}", defaults.threads);
    }
    const std::string& value = *textField(defaults, def.name);
    if (value.empty()) return std::nullopt;
    return support::quoteText(value);
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Options defaultOptions(int64_t cpus) {
    // The payout starts empty, which main takes as not given: it prints the usage and exits with
    // 2.
    return Options{std::string(kDefaultPool), std::string(pool::kPlaceholderPassword), cpus, {}};
}

// Takes an optional sign, then a base prefix, then digits with single underscores between them.
// "0x1F" gives 31, "010" gives 8 and "1_000" gives 1000, while "08", "1__0" and "" are parse
// errors.
support::Result<int64_t> parseInt64(std::string_view text) {
    const support::Error parseError("parse error");
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The underscore rule: one may follow a digit or a base prefix, and a
    // digit must follow it. A bare leading 0 (octal) is a digit itself.
    bool afterDigit = false;
    bool anyDigit = false;
    if (text.size() >= 2 && text[0] == '0') {
        const char letter = lower(text[1]);
        if (letter == 'x' || letter == 'o' || letter == 'b') {
            base = letter == 'x' ? 16 : letter == 'o' ? 8 : 2;
            text.remove_prefix(2);
        } else {
            base = 8;
            // The 0 removed here counts as a digit, so a plain "0" is valid although the loop
            // below then sees no characters. After a letter prefix the flag stays false, which is
            // how "0x" alone fails.
            anyDigit = true;
            text.remove_prefix(1);
        }
        afterDigit = true;
    }

    // The negative side reaches one further, to 2^63, so that the smallest int64_t can be parsed.
    const uint64_t limit =
        negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    const auto ubase = static_cast<uint64_t>(base);
    uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : text) {
        if (c == '_') {
            if (!afterDigit) return {0, parseError};
            afterDigit = false;
            continue;
        }
        const int d = support::hexDigitValue(c);
        if (d < 0 || d >= base) return {0, parseError};
        afterDigit = anyDigit = true;
        const auto ud = static_cast<uint64_t>(d);
        // Tested before multiplying, so magnitude itself never wraps. With magnitude
        // 922337203685477580 in base 10, a final 7 still fits the positive limit and a final 8
        // does not.
        if (overflow || magnitude > (limit - ud) / ubase) {
            // Scanning goes on after an overflow, so a bad character further along is still
            // reported as a parse error rather than as out of range.
            overflow = true;
        } else {
            magnitude = magnitude * ubase + ud;
        }
    }
    // Also rejects a trailing underscore and a prefix without digits.
    if (!anyDigit || !afterDigit) return {0, parseError};
    if (overflow) return {0, support::Error("value out of range")};
    // Negating while unsigned keeps a magnitude of 2^63 well defined; negating it as int64_t would
    // overflow.
    const int64_t value =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return {value, {}};
}

// Starts from the defaults and overwrites them from left to right, so the last use of a repeated
// option wins. The first error or help request ends the parse.
ParseResult parseArgs(std::span<const std::string> args, const Options& defaults) {
    ParseResult result{ParseStatus::ok, defaults, {}};
    const auto fail = [&result](std::string message) {
        result.status = ParseStatus::error;
        result.message = std::move(message);
        return result;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument, a lone "-" or a plain word ends the options; it and everything after
        // it are ignored and the status stays ok.
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") break;
        std::string_view rest(arg);
        // One dash or two mean the same: "-t=4" and "--t=4" both set the threads.
        rest.remove_prefix(arg[1] == '-' ? 2 : 1);
        if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
            return fail(fmt::format("bad flag syntax: {}", arg));
        }
        std::string_view name = rest;
        std::optional<std::string_view> value;
        // Only the first = splits, so "-p=a=b" gives the value "a=b". "-p=" gives an empty value,
        // which still counts as present and does not consume the next argument.
        if (const size_t eq = rest.find('=', 1); eq != std::string_view::npos) {
            name = rest.substr(0, eq);
            value = rest.substr(eq + 1);
        }
        const OptionDef* def = findOption(name);
        if (def == nullptr) {
            if (name == "help" || name == "h") {
                result.status = ParseStatus::help;
                return result;
            }
            return fail(fmt::format("flag provided but not defined: -{}", name));
        }
        if (!value) {
            if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
            // The next argument is taken whatever it looks like, so "-p -t" sets the password to
            // "-t".
            value = args[++i];
        }
        if (support::Error err = setOption(result.options, *def, *value)) {
            return fail(err.message());
        }
    }
    return result;
}

// Builds the listing from the option table, so a new entry there shows up without a change here;
// only the usage line is written by hand.
std::string usageText(const Options& defaults) {
    std::string out = fmt::format("VelkMiner {} \u2014 CPU SHA-256d\n\n", kVersion);
    out += "Usage: velk-miner -o stratum+tcp://HOST:PORT -u R... [-t THREADS]\n\n";
    for (const OptionDef& def : kOptions) {
        out += fmt::format("  -{} {}\n", def.name, def.kind == Kind::text ? "string" : "int");
        out += fmt::format("    \t{}", def.help);
        if (std::optional<std::string> shown = listedDefault(defaults, def)) {
            out += fmt::format(" (default {})", *shown);
        }
        out += '\n';
    }
    return out;
}

void printUsage(const Options& defaults) {
    const std::string text = usageText(defaults);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace cli
