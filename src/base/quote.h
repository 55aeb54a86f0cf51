#pragma once

// Go-compatible "%q" quoting: the text in double quotes with backslash escapes.

#include <string>
#include <string_view>

namespace tw {

// Printable Unicode stays as it is; \" \\ \a \b \f \n \r \t \v are escaped;
// bytes that are not valid UTF-8 become \xNN; other non-printable runes become
// \uNNNN or \UNNNNNNNN. Same output as Go's strconv.Quote.
std::string Quote(std::string_view text);

}  // namespace tw
