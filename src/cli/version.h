#pragma once

// The program's version, printed by "tidewatch version" and shown by the
// dashboard.

#include <string_view>

namespace tw::cli {

inline constexpr std::string_view kVersion = "v0.1.1";

}  // namespace tw::cli
