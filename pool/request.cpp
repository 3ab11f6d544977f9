// Request encoding.
#include "pool/request.h"

#include <fmt/format.h>

#include "support/json.h"

namespace pool {

std::string encodeRequest(const Request& request) {
    // fmt reads the doubled brace as one literal brace, so id 101 gives {"id":101,"method": here.
    std::string out = fmt::format("{{\"id\":{},\"method\":", request.id);
    support::json::appendQuoted(out, request.method);
    out += ",\"params\":[";
    // The comma precedes each element except the first, so empty params still close as valid JSON,
    // [].
    for (size_t i = 0; i < request.params.size(); ++i) {
        if (i > 0) out.push_back(',');
        support::json::appendQuoted(out, request.params[i]);
    }
    out += "]}";
    return out;
}

}  // namespace pool
