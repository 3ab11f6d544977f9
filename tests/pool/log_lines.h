// The messages of captured log output: each line without the logger's
// "YYYY/MM/DD HH:MM:SS " prefix.
#pragma once

#include <string>
#include <vector>

namespace logtest {

inline std::vector<std::string> messages(const std::string& log) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        if (nl == std::string::npos) nl = log.size();
        std::string line = log.substr(pos, nl - pos);
        out.push_back(line.size() >= 20 ? line.substr(20) : line);
        pos = nl + 1;
    }
    return out;
}

}  // namespace logtest
