// The line envelope: any bytes from the pool decode or fail cleanly, and
// what decodes holds only raw texts that are themselves single JSON values.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/common.h"
#include "pool/message.h"
#include "support/json.h"

namespace {

void checkRaw(const std::string& raw, const char* field) {
    if (raw.empty()) return;  // absent
    auto parsed = support::json::parse(raw);
    FUZZ_CHECK(!parsed.err, std::string(field) + ": " + raw);
    FUZZ_CHECK(parsed.value == raw, std::string(field) + " is not exactly one value: " + raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto msg = pool::decodeMessage(line);
    if (msg.err) {
        FUZZ_CHECK(!msg.err.message().empty(), line);
        return 0;
    }
    const pool::rpcMessage& m = msg.value;
    checkRaw(m.ID, "id");
    checkRaw(m.Result, "result");
    checkRaw(m.Error, "error");
    for (const auto& p : m.Params) {
        FUZZ_CHECK(!p.empty(), line);
        checkRaw(p, "params element");
    }
    FUZZ_CHECK(fuzz::validUtf8(m.Method), m.Method);
    (void)pool::isError(m.Error);
    (void)pool::difficultyParam(m.Params);

    // Whatever we accept, a strict JSON library accepts too (on text it can
    // judge: well-formed UTF-8 and no lone surrogate escapes, which we
    // deliberately turn into U+FFFD).
    // (nlohmann ends its input at a NUL byte, and refuses numbers beyond a
    // double's range, which we leave to the typed decoders.)
    if (fuzz::validUtf8(line) && !fuzz::hasSurrogateEscape(line)) {
        FUZZ_CHECK(line.find('\0') == std::string_view::npos, line);
        bool overflow = false;
        FUZZ_CHECK(nlohmann::json::accept(fuzz::withoutOverflow(line, overflow)), line);
    }
    return 0;
}
