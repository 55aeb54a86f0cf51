/*
 * Converts with localtime_r into a temporary, so a failure leaves `out` untouched.
 */
#include "base/platform/local_time.h"

#include <time.h>

namespace tw::platform {

bool LocalFields(int64_t unix_seconds, CalendarFields& out) {
  time_t tt = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  if (localtime_r(&tt, &tm) == nullptr) return false;
  // tm_year counts from 1900, tm_mon from 0: 70 and 0 become 1970 and 1.
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  out.offset_seconds = tm.tm_gmtoff;
  return true;
}

}  // namespace tw::platform
