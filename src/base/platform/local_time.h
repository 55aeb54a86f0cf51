#pragma once

// The local calendar fields of a moment and the zone's offset from UTC: the
// C library's localtime_r (TZ rules included) on POSIX, the Windows time-zone
// API on Windows (correct before 1970, where the C runtime gives up).
//
// Pure function; any thread may call it.

#include <cstdint>

namespace tw::platform {

struct CalendarFields {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  long offset_seconds = 0;  // east of UTC
};

// The local fields of `unix_seconds`; false when the platform cannot say, in
// which case the caller shows UTC.
bool LocalFields(int64_t unix_seconds, CalendarFields& out);

}  // namespace tw::platform
