// Short ASCII names for table cases. gtest_discover_tests puts the printed
// parameter into each ctest name, so it has to be stable (no addresses),
// unique within a table, and free of characters that CMake or a shell
// would read specially: everything but [A-Za-z0-9._:+=/-] becomes %HH.
#pragma once

#include <fmt/format.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace testnames {

inline std::string encode(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                           (b >= '0' && b <= '9') ||
                           std::string_view("._:+=/-").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", b);
        }
    }
    return out.empty() ? "%EMPTY" : out;
}

inline std::string encode(const std::vector<std::string>& args) {
    std::string out = "args";
    for (const std::string& arg : args) {
        out += ',';
        out += encode(arg);
    }
    return out;
}

}  // namespace testnames
