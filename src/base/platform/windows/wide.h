#pragma once

// UTF-8 and UTF-16 conversions for the Windows API's wide-character calls.
// Internal to the Windows platform layer; pure functions.

#include <string>
#include <string_view>

namespace tw::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace tw::platform
