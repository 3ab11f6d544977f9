// Envelope decoding follows the rules that keep us compatible with pools
// written against the common JSON libraries: keys match the five fields by
// name, ignoring letter case; a later duplicate wins, except that a null
// "method" never erases an earlier one.
#include "pool/message.h"

#include <utility>

#include "support/json.h"

namespace pool {
namespace {

// Unicode simple case folding restricted to what can fold onto ASCII: the
// ASCII letters, U+017F LONG S (onto s) and U+212A KELVIN SIGN (onto k).
// Every field name is ASCII, so no other character can ever match.
bool equalFold(std::string_view key, std::string_view name) {
    size_t i = 0;
    for (char want : name) {
        if (i >= key.size()) return false;
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c < 0x80) {
            char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : key[i];
            if (lower != want) return false;
            ++i;
        } else if (key.substr(i, 2) == "\xC5\xBF" && want == 's') {
            i += 2;
        } else if (key.substr(i, 3) == "\xE2\x84\xAA" && want == 'k') {
            i += 3;
        } else {
            return false;
        }
    }
    return i == key.size();
}

enum class Field { None, ID, Method, Params, Result, Error };

Field fieldOf(std::string_view key) {
    static constexpr std::pair<std::string_view, Field> names[] = {
        {"id", Field::ID},         {"method", Field::Method}, {"params", Field::Params},
        {"result", Field::Result}, {"error", Field::Error},
    };
    for (const auto& [name, field] : names) {
        if (key == name) return field;
    }
    for (const auto& [name, field] : names) {
        if (equalFold(key, name)) return field;
    }
    return Field::None;
}

}  // namespace

support::Result<rpcMessage> decodeMessage(std::string_view line) {
    support::Result<rpcMessage> r;
    auto value = support::json::parse(line);
    if (value.err) {
        r.err = value.err;
        return r;
    }
    if (support::json::kindOf(value.value) == support::json::Kind::Null) return r;
    auto members = support::json::decodeObject(value.value);
    if (members.err) {
        r.err = members.err;
        return r;
    }
    rpcMessage& m = r.value;
    for (const auto& member : members.value) {
        switch (fieldOf(member.key)) {
            case Field::None:
                break;
            case Field::ID:
                m.ID = member.value;
                break;
            case Field::Result:
                m.Result = member.value;
                break;
            case Field::Error:
                m.Error = member.value;
                break;
            case Field::Method: {
                auto kind = support::json::kindOf(member.value);
                if (kind == support::json::Kind::Null) break;
                if (kind != support::json::Kind::String) {
                    r.err = support::Error("json: \"method\" is not a string");
                    return r;
                }
                m.Method = support::json::decodeString(member.value).value;
                break;
            }
            case Field::Params: {
                auto elems = support::json::decodeArray(member.value);
                if (elems.err) {
                    r.err = support::Error("json: \"params\" is not an array");
                    return r;
                }
                m.Params.assign(elems.value.begin(), elems.value.end());
                break;
            }
        }
    }
    return r;
}

std::optional<double> difficultyParam(const std::vector<std::string>& params) {
    if (params.empty()) return std::nullopt;
    auto d = support::json::decodeDouble(params[0]);
    if (d.err) return std::nullopt;
    return d.value.value_or(0.0);
}

}  // namespace pool
