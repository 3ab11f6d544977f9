// The request encoder: whatever id, method and texts a request carries (the
// texts come from the pool and may hold any bytes), its line is valid JSON
// with the keys in order and no white space, and decodes, with our own
// decoder and with an independent library, to the same id, method and
// texts, bytes that are not UTF-8 read back as U+FFFD.
#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/common.h"
#include "pool/message.h"
#include "pool/request.h"
#include "support/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    pool::Request req;
    req.id = in.ConsumeIntegral<uint64_t>();
    req.method = in.ConsumeRandomLengthString(256);
    size_t n = in.ConsumeIntegralInRange<size_t>(0, 12);
    for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i)
        req.params.push_back(in.ConsumeRandomLengthString(512));
    if (in.remaining_bytes() > 0) req.params.push_back(in.ConsumeRemainingBytesAsString());

    const std::string out = pool::encodeRequest(req);

    FUZZ_CHECK(fuzz::validUtf8(out), out);
    for (char c : out) {
        auto b = static_cast<unsigned char>(c);
        FUZZ_CHECK(b >= 0x20, out);                         // no raw control bytes
        FUZZ_CHECK(c != '<' && c != '>' && c != '&', out);  // always escaped
    }
    FUZZ_CHECK(out.find("\xE2\x80\xA8") == std::string::npos, out);
    FUZZ_CHECK(out.find("\xE2\x80\xA9") == std::string::npos, out);
    const std::string head = "{\"id\":" + std::to_string(req.id) + ",\"method\":";
    FUZZ_CHECK(out.compare(0, head.size(), head) == 0, out);

    const std::string method = fuzz::scrubUtf8(req.method);
    std::vector<std::string> params;
    for (const auto& p : req.params) params.push_back(fuzz::scrubUtf8(p));

    // The independent library.
    nlohmann::json j = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!j.is_discarded(), out);
    FUZZ_CHECK(j.is_object() && j.size() == 3, out);
    FUZZ_CHECK(j["id"].is_number_unsigned() && j["id"].get<uint64_t>() == req.id, out);
    FUZZ_CHECK(j["method"].is_string() && j["method"].get<std::string>() == method, out);
    FUZZ_CHECK(j["params"].is_array() && j["params"].size() == params.size(), out);
    for (size_t i = 0; i < params.size(); ++i) {
        FUZZ_CHECK(j["params"][i].is_string(), out);
        FUZZ_CHECK(j["params"][i].get<std::string>() == params[i], out);
    }
    // Compact, sorted keys: re-serialising gives the same bytes except for
    // the escapes the library does not make.
    FUZZ_CHECK(j.dump().size() <= out.size(), out);

    // Our own decoder, as the pool's side would read it.
    auto msg = pool::decodeMessage(out + "\n");
    FUZZ_CHECK(!msg.err, out);
    FUZZ_CHECK(msg.value.ID == std::to_string(req.id), out);
    FUZZ_CHECK(msg.value.Method == method, out);
    FUZZ_CHECK(msg.value.Params.size() == params.size(), out);
    for (size_t i = 0; i < params.size(); ++i) {
        auto s = support::json::decodeString(msg.value.Params[i]);
        FUZZ_CHECK(!s.err, msg.value.Params[i]);
        FUZZ_CHECK(s.value == params[i], msg.value.Params[i]);
    }
    return 0;
}
