/*
 * Converts between nanosecond wall times and text. Formatting splits the time into whole seconds
 * and a fraction, asks the platform for the local calendar fields and prints them. Parsing reads
 * fixed character positions, checks the shape before the date and clock ranges, and works out UTC
 * seconds without consulting the local zone. Seconds and fraction stay separate until the last
 * step, where overflow is caught.
 */
#include "base/time_text.h"

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "base/platform/local_time.h"
#include "base/quote.h"

namespace tw {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int kMaxFractionDigits = 9;

// The local calendar fields of a time and the zone offset east of UTC.
struct LocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t nanos = 0;
  long offset_seconds = 0;
};

LocalTime toLocal(WallTime t) {
  int64_t ns = t.time_since_epoch().count();
  int64_t secs = ns / kNanosPerSecond;
  int64_t frac = ns % kNanosPerSecond;
  if (frac < 0) {  // floor, so that the fraction counts forward from the second
    // One nanosecond before 1970 is -1: the division gives second 0 and remainder -1, which become
    // second -1 and 999,999,999 nanoseconds.
    frac += kNanosPerSecond;
    secs -= 1;
  }
  LocalTime lt;
  lt.nanos = frac;
  platform::CalendarFields f;
  // The platform cannot fail for the years an int64 of nanoseconds spans on
  // POSIX; if it does (Windows before 1601), UTC is the better answer than
  // garbage.
  if (!platform::LocalFields(secs, f)) {
    std::chrono::sys_seconds t{std::chrono::seconds(secs)};
    auto day = std::chrono::floor<std::chrono::days>(t);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{t - day};
    f.year = static_cast<int>(ymd.year());
    f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    f.hour = static_cast<int>(hms.hours().count());
    f.minute = static_cast<int>(hms.minutes().count());
    f.second = static_cast<int>(hms.seconds().count());
    f.offset_seconds = 0;
  }
  lt.year = f.year;
  lt.month = f.month;
  lt.day = f.day;
  lt.hour = f.hour;
  lt.minute = f.minute;
  lt.second = f.second;
  lt.offset_seconds = f.offset_seconds;
  return lt;
}

// Reads exactly n decimal digits, with no sign or space. The length is checked first, so callers
// may pass a position at or past the end; on failure value may hold a partial number.
bool digits(std::string_view s, size_t pos, size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

Status parseError(std::string_view text, std::string_view reason) {
  return Error(fmt::format("parsing time {}: {}", Quote(text), reason));
}

}  // namespace

std::string FormatRFC3339(WallTime t) {
  LocalTime lt = toLocal(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", lt.year, lt.month,
                                lt.day, lt.hour, lt.minute, lt.second);
  if (lt.nanos != 0) {
    std::string frac = fmt::format("{:09d}", lt.nanos);
    // nanos is not 0 here, so at least one digit remains: 500000000 becomes 5, and 000000120
    // becomes 00000012.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (lt.offset_seconds == 0) {
    out += 'Z';
  } else {
    // Whole minutes only: RFC 3339 has no seconds in an offset.
    long zone = lt.offset_seconds / 60;
    char sign = '+';
    // The sign is taken off first so that both printed parts are positive: -12600 seconds are -210
    // minutes, printed as -03:30.
    if (zone < 0) {
      sign = '-';
      zone = -zone;
    }
    out += fmt::format("{}{:02d}:{:02d}", sign, zone / 60, zone % 60);
  }
  return out;
}

Result<WallTime> ParseRFC3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.F{1,9}](Z|+HH:MM|-HH:MM); T and Z in either case.
  const std::string_view s = text;
  int year, month, day, hour, minute, second;
  // The length test stands ahead of the direct indexing, which reaches s[16]; 19 is the length up
  // to and including the seconds.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return parseError(text, "not an RFC 3339 time");
  }
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > kMaxFractionDigits) return parseError(text, "not an RFC 3339 time");
    // Pads to nine digits, so .5 gives 500000000.
    for (size_t i = 0; i < kMaxFractionDigits; ++i) {
      nanos = nanos * 10 + (i < n ? s[start + i] - '0' : 0);
    }
  }
  long offset_seconds = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // digits has vouched only for the two characters after the sign, so the colon's position needs
    // a bounds test of its own.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(s, pos + 4, 2, om)) {
      return parseError(text, "not an RFC 3339 time");
    }
    if (oh > 23 || om > 59) return parseError(text, "time zone offset out of range");
    offset_seconds = (oh * 60L + om) * 60L;
    if (s[pos] == '-') offset_seconds = -offset_seconds;
    pos += 6;
  } else {
    return parseError(text, "not an RFC 3339 time");
  }
  if (pos != s.size()) return parseError(text, "not an RFC 3339 time");

  if (month < 1 || month > 12) return parseError(text, "month out of range");
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                   std::chrono::day(day)};
  // Year and month are already in range, so only the day can fail here, leap years included:
  // 2023-02-29 is refused.
  if (!date.ok()) return parseError(text, "day out of range");
  if (hour > 23) return parseError(text, "hour out of range");
  if (minute > 59) return parseError(text, "minute out of range");
  if (second > 59) return parseError(text, "second out of range");

  // Years 0000 to 9999 keep these seconds far inside int64; only the
  // conversion to nanoseconds can overflow.
  int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // The offset counts east of UTC, so it is subtracted: 1970-01-01 01:00 at +01:00 gives 3600 -
  // 3600 = 0.
  int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  // Before 1970 the fraction is taken off the following second, so that the
  // earliest representable time does not overflow on the way.
  if (secs < 0 && nanos > 0) {
    // Half a second before 1970 arrives as -1 and 500000000 and leaves as 0 and -500000000, the
    // same sum.
    secs += 1;
    nanos -= kNanosPerSecond;
  }
  int64_t ns = 0;
  // Nanoseconds in an int64 reach from 1677 to 2262, so a well-formed time in the year 9999 ends
  // here.
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) ||
      __builtin_add_overflow(ns, nanos, &ns)) {
    return parseError(text, "out of range");
  }
  return WallTime(std::chrono::nanoseconds(ns));
}

// toLocal has floored the time, so dropping the fraction never shows a later second.
std::string FormatLogStamp(WallTime t) {
  LocalTime lt = toLocal(t);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", lt.year, lt.month, lt.day,
                     lt.hour, lt.minute, lt.second);
}

}  // namespace tw
