/*
 * Builds backup file names from a server id, a moment and a reason, and takes such names apart
 * again. Both directions share the same character checks, so an id or reason that parsing would
 * reject is refused before a name is made. Formatting turns the moment into local calendar fields;
 * parsing finds the stamp, reads its digits and searches for the moment that shows those fields on
 * the local clock. Both depend on the process's time zone, so a name read under another zone gives
 * another moment.
 */
#include "manager/backup_name.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>

#include "base/platform/local_time.h"
#include "base/quote.h"

namespace tw::manager {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;
// "-YYYYMMDD-HHMMSS-": the stamp between the server id and the reason.
constexpr std::string_view kStampPattern = "-dddddddd-dddddd-";

bool isReasonChar(char c) { return (c >= 'a' && c <= 'z') || c == '-'; }
bool isServerChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool validReason(std::string_view reason) {
  return !reason.empty() && reason.size() <= kMaxBackupReasonLength && reason.front() != '-' &&
         reason.back() != '-' && std::all_of(reason.begin(), reason.end(), isReasonChar);
}

// Digits and '-' are allowed here, so an id may itself contain text shaped like a stamp;
// ParseBackupName copes by searching from the right.
bool validServer(std::string_view server) {
  return !server.empty() && std::all_of(server.begin(), server.end(), isServerChar);
}

bool matchesStamp(std::string_view text, size_t at) {
  if (at + kStampPattern.size() > text.size()) return false;
  for (size_t i = 0; i < kStampPattern.size(); ++i) {
    const char c = text[at + i];
    const bool ok = kStampPattern[i] == 'd' ? (c >= '0' && c <= '9') : c == '-';
    if (!ok) return false;
  }
  return true;
}

// Expects digits only and does no checking itself; matchesStamp has vetted the text first. At most
// four digits are passed, so the int can't overflow.
int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

platform::CalendarFields localFields(int64_t unix_seconds) {
  platform::CalendarFields f;
  if (!platform::LocalFields(unix_seconds, f)) f = platform::CalendarFields{};
  return f;
}

// Leaves offset_seconds out, because the fields parsed from a name carry no offset to compare.
bool sameClock(const platform::CalendarFields& a, const platform::CalendarFields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// The moment whose local fields are `want`: the fields read as UTC, moved by
// the zone offsets in force a day either side; the larger offset (the
// earlier moment) is tried first. nullopt for a local time that does not
// exist (the hour skipped at the start of summer time) or invalid fields.
std::optional<int64_t> fromLocal(const platform::CalendarFields& want) {
  using namespace std::chrono;
  const year_month_day ymd{year(want.year), month(static_cast<unsigned>(want.month)),
                           day(static_cast<unsigned>(want.day))};
  if (!ymd.ok() || want.hour > 23 || want.minute > 59 || want.second > 59) return std::nullopt;
  const int64_t as_utc = sys_days(ymd).time_since_epoch().count() * kSecondsPerDay +
                         want.hour * 3600 + want.minute * 60 + want.second;
  // The real moment differs from as_utc by the zone offset, which is less than a day, so these two
  // samples lie on either side of it and catch a clock change in between.
  const long before = localFields(as_utc - kSecondsPerDay).offset_seconds;
  const long after = localFields(as_utc + kSecondsPerDay).offset_seconds;
  for (long offset : {std::max(before, after), std::min(before, after)}) {
    const int64_t t = as_utc - offset;
    // Converting back proves the guess. With clocks going from +1 h to +2 h at 01:00 UTC, a wanted
    // 02:30 gives 00:30 UTC (shown as 01:30) and 01:30 UTC (shown as 03:30); neither matches, so
    // the time doesn't exist.
    if (sameClock(localFields(t), want)) return t;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> FormatBackupName(std::string_view server, WallTime time,
                                     std::string_view reason) {
  if (!validServer(server)) {
    return Errorf("backup server id {}: use lowercase letters, digits, - and _", Quote(server));
  }
  if (!validReason(reason)) {
    return Errorf("backup reason {}: use lowercase letters and -", Quote(reason));
  }
  // floor drops the fraction towards the past, also for moments before 1970, where a plain cast
  // would round up to the next second.
  const int64_t secs = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  const platform::CalendarFields f = localFields(secs);
  return fmt::format("{}-{:04}{:02}{:02}-{:02}{:02}{:02}-{}{}", server, f.year, f.month, f.day,
                     f.hour, f.minute, f.second, reason, kBackupSuffix);
}

std::optional<BackupNameParts> ParseBackupName(std::string_view file_name) {
  if (!file_name.ends_with(kBackupSuffix)) return std::nullopt;
  const std::string_view stem = file_name.substr(0, file_name.size() - kBackupSuffix.size());
  // The reason holds no digits, so the last stamp in the stem is the one.
  if (stem.size() < kStampPattern.size() + 2) return std::nullopt;
  // The start leaves at least one character for the reason, the end at least one for the server.
  // For "island-1-20250301-180405-manual" (31 characters, stamp 17) the search runs from 13 down
  // and matches at 8.
  for (size_t at = stem.size() - kStampPattern.size() - 1; at >= 1; --at) {
    if (!matchesStamp(stem, at)) continue;
    const std::string_view server = stem.substr(0, at);
    const std::string_view reason = stem.substr(at + kStampPattern.size());
    // Giving up is right here: a stamp further left would put this one's digits into the reason,
    // which validReason refuses.
    if (!validServer(server) || !validReason(reason)) return std::nullopt;
    const std::string_view date = stem.substr(at + 1, 8);
    const std::string_view clock = stem.substr(at + 10, 6);
    platform::CalendarFields f;
    f.year = number(date.substr(0, 4));
    f.month = number(date.substr(4, 2));
    f.day = number(date.substr(6, 2));
    f.hour = number(clock.substr(0, 2));
    f.minute = number(clock.substr(2, 2));
    f.second = number(clock.substr(4, 2));
    const std::optional<int64_t> secs = fromLocal(f);
    if (!secs) return std::nullopt;
    return BackupNameParts{std::string(server), WallTime(std::chrono::seconds(*secs)),
                           std::string(reason)};
  }
  return std::nullopt;
}

}  // namespace tw::manager
