// Double-quoted rendering of a command-line value for the option parser's
// messages and the usage listing's string defaults.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The text between double quotes. Printable characters stand as they are;
// the double quote and the backslash get a backslash; \a \b \f \n \r \t \v
// keep their short escapes; other ASCII controls and DEL become \xhh, other
// unprintable code points \uhhhh or \Uhhhhhhhh, and every byte that is not
// part of valid UTF-8 becomes \xhh on its own.
std::string quoteText(std::string_view text);

// True for letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrintable(char32_t cp);

}  // namespace cli
