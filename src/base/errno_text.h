#pragma once

// The wording of operating-system errors in the form every error text of
// Tidewatch uses: the C library's message with its first letter in lower
// case, as Go words them ("permission denied", "connection refused").
//
// Pure functions; call them from any thread.

#include <string>

namespace tw {

// The C library's text for an errno value: "no such file or directory".
std::string ErrnoText(int err);

// The text with its first character lowered when it is an ASCII capital.
std::string LowerFirst(std::string text);

}  // namespace tw
