#include "base/platform/local_time.h"

#include <windows.h>

namespace tw::platform {
namespace {

// FILETIME counts 100 ns ticks from 1601-01-01; Unix time starts 11644473600
// seconds later.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kUnixEpochInFiletimeSeconds = 11'644'473'600;

int64_t toSeconds(const SYSTEMTIME& st) {
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  ULARGE_INTEGER u;
  u.LowPart = ft.dwLowDateTime;
  u.HighPart = ft.dwHighDateTime;
  return static_cast<int64_t>(u.QuadPart / kTicksPerSecond);
}

}  // namespace

bool LocalFields(int64_t unix_seconds, CalendarFields& out) {
  int64_t since_1601 = unix_seconds + kUnixEpochInFiletimeSeconds;
  if (since_1601 < 0) return false;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(since_1601) * kTicksPerSecond;
  FILETIME ft{u.LowPart, u.HighPart};
  SYSTEMTIME utc, local;
  if (!FileTimeToSystemTime(&ft, &utc)) return false;
  // The zone's rules for the year in question, daylight saving included; the
  // current rules when Windows has none for that year.
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID ||
      !GetTimeZoneInformationForYear(utc.wYear, &dynamic, &zone)) {
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return false;
  }
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return false;
  out.year = local.wYear;
  out.month = local.wMonth;
  out.day = local.wDay;
  out.hour = local.wHour;
  out.minute = local.wMinute;
  out.second = local.wSecond;
  out.offset_seconds = static_cast<long>(toSeconds(local) - toSeconds(utc));
  return true;
}

}  // namespace tw::platform
