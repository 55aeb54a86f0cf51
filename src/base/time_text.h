#pragma once

// RFC 3339 time text in the local zone with up to nine fractional digits,
// trailing zeros dropped, and "Z" for a zero offset, as in
// "2025-03-01T18:04:05.5+01:00".

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The time in the local zone (TZ / localtime rules of the process).
std::string FormatRFC3339(WallTime t);

// Parses RFC 3339 with any offset or "Z" and 0 to 9 fractional digits.
Result<WallTime> ParseRFC3339(std::string_view text);

// "YYYY/MM/DD HH:MM:SS" in local time: the prefix of every log line.
std::string FormatLogStamp(WallTime t);

}  // namespace tw
