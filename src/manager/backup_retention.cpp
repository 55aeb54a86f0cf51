#include "manager/backup_retention.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/platform/local_time.h"

namespace tw::manager {
namespace {

// The local calendar day of a moment, as days since 1970-01-01.
int64_t localDay(WallTime t) {
  using namespace std::chrono;
  const int64_t secs = floor<seconds>(t.time_since_epoch()).count();
  platform::CalendarFields f;
  if (!platform::LocalFields(secs, f)) {
    return floor<days>(sys_seconds(seconds(secs))).time_since_epoch().count();
  }
  const year_month_day ymd{year(f.year), month(static_cast<unsigned>(f.month)),
                           day(static_cast<unsigned>(f.day))};
  return sys_days(ymd).time_since_epoch().count();
}

// The ISO week (Monday to Sunday) holding a day, numbered from the week of
// 1970-01-01, a Thursday: three days before it is a Monday.
int64_t isoWeek(int64_t day) {
  constexpr int64_t kDaysFromMonday = 3;
  constexpr int64_t kDaysPerWeek = 7;
  const int64_t shifted = day + kDaysFromMonday;
  return shifted >= 0 ? shifted / kDaysPerWeek : (shifted - kDaysPerWeek + 1) / kDaysPerWeek;
}

// Marks the newest archive of each of the first `count` distinct periods
// (archives sorted newest first, `period` giving each one's).
template <typename PeriodOf>
void keepNewestPerPeriod(const std::vector<RetainedArchive>& sorted, int count, PeriodOf period,
                         std::vector<bool>& kept) {
  std::optional<int64_t> last;
  int periods = 0;
  for (size_t i = 0; i < sorted.size() && periods < count; ++i) {
    const int64_t p = period(sorted[i].time);
    if (last && *last == p) continue;
    last = p;
    ++periods;
    kept[i] = true;
  }
}

}  // namespace

RetentionPlan PlanRetention(std::vector<RetainedArchive> archives, const RetentionPolicy& policy) {
  std::stable_sort(archives.begin(), archives.end(),
                   [](const RetainedArchive& a, const RetainedArchive& b) {
                     if (a.time != b.time) return a.time > b.time;
                     return a.name > b.name;
                   });
  std::vector<bool> kept(archives.size(), false);
  const size_t last = static_cast<size_t>(std::max(policy.keep_last, 0));
  for (size_t i = 0; i < archives.size() && i < last; ++i) kept[i] = true;
  keepNewestPerPeriod(archives, policy.keep_daily, localDay, kept);
  keepNewestPerPeriod(
      archives, policy.keep_weekly, [](WallTime t) { return isoWeek(localDay(t)); }, kept);
  auto newest_good = std::find_if(archives.begin(), archives.end(),
                                  [](const RetainedArchive& a) { return a.good; });
  if (newest_good != archives.end()) kept[newest_good - archives.begin()] = true;

  RetentionPlan plan;
  for (size_t i = 0; i < archives.size(); ++i) {
    (kept[i] ? plan.keep : plan.remove).push_back(std::move(archives[i].name));
  }
  return plan;
}

}  // namespace tw::manager
