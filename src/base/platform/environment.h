#pragma once

// The process environment's values in UTF-8. POSIX: the bytes as they stand.
// Windows: the wide (UTF-16) environment, converted, since the narrow one
// has passed through the ANSI code page and lost or changed what that cannot
// show (a password set in TIDEWATCH_PASSWORD would never match the same
// password typed into the dashboard).
//
// Any thread may call it; Tidewatch does not change its own environment
// while it runs.

#include <optional>
#include <string>

namespace tw::platform {

// The value of the variable `name` (ASCII), or nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);

}  // namespace tw::platform
