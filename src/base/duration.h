#pragma once

// Duration texts, parsed exactly as Go's time.ParseDuration accepts them:
// an optional sign, then one or more decimal numbers, each with an optional
// fraction and a unit ("ns", "us", "µs" (U+00B5), "μs" (U+03BC), "ms", "s",
// "m", "h"), such as "90s", "1h30m", "-1.5h"; "0" alone is accepted too.
// Values beyond the range of int64 nanoseconds are refused.

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw {

using Nanos = std::chrono::nanoseconds;

// Errors use Go's texts: `time: invalid duration "TEXT"`,
// `time: missing unit in duration "TEXT"`, `time: unknown unit "U" in
// duration "TEXT"`. TEXT and U are quoted the way Go's time package quotes
// them: like Quote for printable ASCII, but every control byte and every byte
// of non-ASCII text is written as \xNN ("1\xc2\xb5" for "1µ").
Result<Nanos> ParseDuration(std::string_view text);

// Go's Duration.String form ("1h30m0s", "1.5s", "0s", "-2m0s").
std::string FormatDuration(Nanos d);

}  // namespace tw
