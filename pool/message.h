// The Stratum line envelope: one line from the pool decoded into its raw
// fields, and the readings of those fields the connection needs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace pool {

// One decoded line from the pool. The raw fields hold a value's bytes as they
// stood in the line; an absent key leaves them empty, so "" means absent and
// "null" means an explicit null.
struct rpcMessage {
    std::string ID;                   // raw
    std::string Method;               // decoded text
    std::vector<std::string> Params;  // raw elements
    std::string Result;               // raw
    std::string Error;                // raw
};

// Decodes one line (its line feed included). Fails unless the line is
// exactly one JSON object or null, "method" is a string or null and
// "params" an array or null.
support::Result<rpcMessage> decodeMessage(std::string_view line);

// True when a raw error text carries an error: present and not null.
inline bool isError(const std::string& raw) {
    return !raw.empty() && raw != "null";
}

// The first parameter of mining.set_difficulty as a number: null counts as
// 0; a text, a boolean, a list, an object or a number beyond a double's
// range gives none.
std::optional<double> difficultyParam(const std::vector<std::string>& params);

}  // namespace pool
