#pragma once

// UTF-8 and UTF-16 conversions for the Windows API's wide-character calls,
// and the quoting of a command line's arguments. Internal to the Windows
// platform layer (and the Windows test launcher); pure functions.

#include <string>
#include <string_view>

namespace tw::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// One argument quoted the way the C runtime splits a command line again
// (backslashes doubled only before a quote), for CreateProcessW and the
// command lines the service manager runs.
std::wstring QuoteArgument(const std::wstring& arg);

}  // namespace tw::platform
