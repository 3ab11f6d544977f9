/*
 * Turns typed settings into usable ones and runs one round of connecting. normalizePool cleans the
 * address through trimWhiteSpace before it looks at prefixes, and clampThreads bounds the thread
 * count. connectOnce gets the connection and the wait as callables, and nothing here keeps state
 * between calls.
 */
#include "cmd/velk-miner/startup.h"

#include <string_view>

#include "support/log.h"

namespace cli {
namespace {

// UTF-8 of every code point with the Unicode White_Space property. A match
// at either end is always a whole character: each starts with a lead byte.
constexpr std::string_view kWhiteSpace[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::string_view trimWhiteSpace(std::string_view text) {
    // Repeats until a whole pass removes nothing, since the table is scanned in order: for a space
    // followed by a tab, the tab entry is tested before the space is gone, so the tab falls in the
    // second pass.
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view ws : kWhiteSpace) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                trimmed = true;
            }
        }
    }
    for (bool trimmed = true; trimmed;) {
        trimmed = false;
        for (std::string_view ws : kWhiteSpace) {
            if (text.ends_with(ws)) {
                text.remove_suffix(ws.size());
                trimmed = true;
            }
        }
    }
    return text;
}

}  // namespace

std::string normalizePool(std::string_view text) {
    text = trimWhiteSpace(text);
    for (std::string_view prefix : {"stratum+tcp://", "stratum://", "tcp://"}) {
        if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    }
    if (text.ends_with('/')) text.remove_suffix(1);
    std::string pool(text);
    if (pool.find(':') == std::string::npos) pool += ":3333";
    return pool;
}

int64_t clampThreads(int64_t threads) {
    if (threads < kMinThreads) return kMinThreads;
    if (threads > kMaxThreads) return kMaxThreads;
    return threads;
}

void connectOnce(const RunConnection& run, const Pause& pause) {
    if (support::Error err = run()) {
        support::logf("connection lost: {}; reconnecting in {}s", err.message(),
                      kReconnectPause.count());
    }
    pause(kReconnectPause);
}

}  // namespace cli
