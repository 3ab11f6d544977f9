// The JSON scanner against nlohmann::json on well-formed UTF-8: both must
// accept and reject the same texts, and accepted strings and integers must
// decode to the same values.
//
// Known, intended differences, left out of the comparison:
// - \uD800..\uDFFF escapes: a lone surrogate is U+FFFD for us (the pool's
//   strings are read leniently) and an error for nlohmann; texts holding
//   such an escape compare only after the escapes are rewritten to \u0041.
// - Nesting deeper than 10,000 levels fails here and not there; the inputs
//   that show it are larger than the fuzzer's length limit (the unit tests
//   cover the limit).
// - A number beyond a double's range (1e400) is valid grammar here and an
//   error ("number overflow") for nlohmann. We accept it in the scanner and
//   leave the verdict to the typed decoders (decodeDouble refuses it, so a
//   difficulty of 1e400 is ignored); texts holding one are compared after
//   each such number is rewritten to 0.
// - Duplicate keys are valid for both readers.
// - nlohmann stops at a NUL byte as if the input ended there; texts with a
//   NUL must simply be refused here.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/common.h"
#include "support/json.h"

namespace {

std::string withoutSurrogates(std::string_view s) {
    std::string out(s);
    for (size_t i = 0; i + 5 < out.size(); ++i) {
        if (out[i] == '\\') {
            if (out[i + 1] == 'u' && (out[i + 2] == 'd' || out[i + 2] == 'D') &&
                std::string_view("89abcdefABCDEF").find(out[i + 3]) != std::string_view::npos &&
                std::isxdigit(static_cast<unsigned char>(out[i + 4])) &&
                std::isxdigit(static_cast<unsigned char>(out[i + 5]))) {
                out.replace(i + 2, 4, "0041");
            }
            ++i;  // skip the escaped character
        }
    }
    return out;
}

void compareValues(std::string_view raw, const nlohmann::json& j) {
    using support::json::Kind;
    switch (support::json::kindOf(raw)) {
        case Kind::String: {
            FUZZ_CHECK(j.is_string(), raw);
            auto s = support::json::decodeString(raw);
            FUZZ_CHECK(!s.err && s.value == j.get<std::string>(), raw);
            break;
        }
        case Kind::Number: {
            FUZZ_CHECK(j.is_number(), raw);
            auto i = support::json::decodeInt64(raw);
            if (!i.err && i.value) {
                FUZZ_CHECK(j.is_number_integer(), raw);
                FUZZ_CHECK(j.get<int64_t>() == *i.value, raw);
            }
            auto d = support::json::decodeDouble(raw);
            if (!d.err && d.value && std::isfinite(j.get<double>()))
                FUZZ_CHECK(*d.value == j.get<double>() || j.is_number_integer(), raw);
            break;
        }
        case Kind::Array: {
            FUZZ_CHECK(j.is_array(), raw);
            auto a = support::json::decodeArray(raw);
            FUZZ_CHECK(!a.err && a.value.size() == j.size(), raw);
            for (size_t k = 0; k < a.value.size(); ++k) compareValues(a.value[k], j[k]);
            break;
        }
        case Kind::Object: {
            FUZZ_CHECK(j.is_object(), raw);
            auto o = support::json::decodeObject(raw);
            FUZZ_CHECK(!o.err, raw);
            // nlohmann keeps the last of duplicate keys, as a map would.
            for (const auto& m : o.value) FUZZ_CHECK(j.contains(m.key), m.key);
            break;
        }
        case Kind::Null:
            FUZZ_CHECK(j.is_null(), raw);
            break;
        case Kind::True:
        case Kind::False:
            FUZZ_CHECK(j.is_boolean(), raw);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ours = support::json::parse(text);
    if (!fuzz::validUtf8(text)) return 0;
    // nlohmann reads a NUL byte as the end of the input; JSON has no place
    // for one, so we must refuse it.
    if (text.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(ours.err, text);
        return 0;
    }

    bool surrogates = fuzz::hasSurrogateEscape(text);
    std::string judged = surrogates ? withoutSurrogates(text) : std::string(text);
    bool theirs = nlohmann::json::accept(judged);
    bool overflow = false;
    if (!ours.err && !theirs)
        theirs = nlohmann::json::accept(fuzz::withoutOverflow(judged, overflow));
    FUZZ_CHECK(!ours.err == theirs, text);
    if (ours.err || surrogates || overflow) return 0;

    // The raw text is the value with the white space around it removed.
    std::string_view raw = ours.value;
    FUZZ_CHECK(raw.data() >= text.data() && raw.data() + raw.size() <= text.data() + text.size(),
               text);
    for (char c : text.substr(0, static_cast<size_t>(raw.data() - text.data())))
        FUZZ_CHECK(support::json::isSpace(c), text);

    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!j.is_discarded(), text);
    compareValues(raw, j);
    return 0;
}
