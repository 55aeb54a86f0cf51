#pragma once

// Which save backups of one server to keep: the newest few, the newest of
// each recent day and the newest of each recent week, in the spirit of
// restic's and borg's "keep" rules. The backup action calls PlanRetention
// after each new archive and deletes what it answers; nothing here touches a
// file.
//
// Days and weeks are calendar days in the local zone and ISO weeks (Monday
// to Sunday). "The last D days" means the D most recent days that have an
// archive, not the D days before today: a server that was off for a month
// still keeps its last week of dailies.
//
// Pure function; any thread may call it.

#include <string>
#include <vector>

#include "base/time_text.h"

namespace tw::manager {

struct RetentionPolicy {
  int keep_last = 10;   // the newest N archives
  int keep_daily = 7;   // the newest archive of each of the D latest days that have one
  int keep_weekly = 4;  // the newest archive of each of the W latest ISO weeks that have one
};

// One archive of the server, as listed from its folder (ParseBackupName gives
// the time).
struct RetainedArchive {
  std::string name;
  WallTime time;
  // False for an archive known to be broken (its verification failed). Such
  // an archive counts like any other for the rules above, but the newest
  // good archive is always kept, whatever the policy.
  bool good = true;
};

struct RetentionPlan {
  std::vector<std::string> keep;    // newest first
  std::vector<std::string> remove;  // newest first
};

// Splits `archives` (any order; names unique) into those to keep and those to
// delete under `policy`. Counts below zero are read as zero.
RetentionPlan PlanRetention(std::vector<RetainedArchive> archives, const RetentionPolicy& policy);

}  // namespace tw::manager
