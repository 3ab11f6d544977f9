// The pure pieces of the Windows platform layer, apart so that tests can
// feed them command lines of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace support::win {

// UTF-16 to UTF-8. An unpaired surrogate, which no valid text holds,
// becomes U+FFFD.
std::string utf8FromWide(std::wstring_view text);

// The arguments after the program name of a command line, split by the
// rules every Windows program's startup code follows, as UTF-8.
std::vector<std::string> argsFromCommandLine(const wchar_t* commandLine);

}  // namespace support::win
