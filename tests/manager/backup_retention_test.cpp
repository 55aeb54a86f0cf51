/*
 * Feeds lists of archives to PlanRetention and compares what it keeps and removes. The policy's
 * three counts are for the newest archives, the latest days and the latest ISO weeks, and an
 * archive stays if any of them picks it. Apart from the counts, the newest good archive always
 * stays.
 */
#include "manager/backup_retention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/backup_name.h"

namespace tw::manager {
namespace {

// An archive named for its local stamp ("20250301-180000"), so that days and
// weeks read the same in whatever zone the test runs.
RetainedArchive archive(const std::string& stamp, bool good = true) {
  // The stamp goes through ParseBackupName to get its time, and is itself used as the archive's
  // name, so the expected lists can be read as dates.
  const std::string name = "s-" + stamp + "-job.tar.zst";
  return RetainedArchive{stamp, ParseBackupName(name).value().time, good};
}

TEST(BackupRetentionTest, KeepsTheLastTheDailiesAndTheWeeklies) {
  struct Case {
    std::string name;
    RetentionPolicy policy;
    // Mostly not in order of time, so the plan has to sort for itself.
    std::vector<RetainedArchive> archives;
    std::vector<std::string> keep;  // newest first; the rest is removed
  };
  // In "the rules add up", {1, 2, 3} keeps 5 March at 12:00 as the newest, 5 and 4 March as days,
  // and 5 March, 2 March and 22 February as weeks. 3 March is the third day and not the newest of
  // its week, so it goes. Days without an archive do not use up the count. The two default cases
  // fix ten newest archives and four weeks: 10 February is eleventh, and 15 December falls in a
  // fifth week.
  const Case cases[] = {
      {"nothing", {}, {}, {}},
      {"last two",
       {2, 0, 0},
       {archive("20250301-100000"), archive("20250303-100000"), archive("20250302-100000"),
        archive("20250228-100000")},
       {"20250303-100000", "20250302-100000"}},
      {"newest of each of the three latest days that have one",
       {1, 3, 0},
       {archive("20250220-120000"), archive("20250301-100000"), archive("20250301-180000"),
        archive("20250302-090000"), archive("20250304-120000"), archive("20250304-200000")},
       {"20250304-200000", "20250302-090000", "20250301-180000"}},
      {"days end at local midnight",
       {0, 2, 0},
       {archive("20250301-235959"), archive("20250302-000000"), archive("20250302-000001")},
       {"20250302-000001", "20250301-235959"}},
      {"ISO weeks run Monday to Sunday",
       {0, 0, 2},
       {archive("20250303-080000"), archive("20250302-220000"), archive("20250301-100000"),
        archive("20250223-100000")},
       {"20250303-080000", "20250302-220000"}},
      {"an ISO week across the new year",
       {0, 0, 2},
       {archive("20250101-100000"), archive("20241230-100000"), archive("20241229-100000"),
        archive("20241222-100000")},
       {"20250101-100000", "20241229-100000"}},
      {"the rules add up",
       {1, 2, 3},
       {archive("20250305-100000"), archive("20250305-120000"), archive("20250304-100000"),
        archive("20250303-100000"), archive("20250302-100000"), archive("20250222-100000"),
        archive("20250215-100000")},
       {"20250305-120000", "20250304-100000", "20250302-100000", "20250222-100000"}},
      {"defaults keep ten of one day",
       {},
       {archive("20250301-000000"), archive("20250301-010000"), archive("20250301-020000"),
        archive("20250301-030000"), archive("20250301-040000"), archive("20250301-050000"),
        archive("20250301-060000"), archive("20250301-070000"), archive("20250301-080000"),
        archive("20250301-090000"), archive("20250301-100000"), archive("20250301-110000")},
       {"20250301-110000", "20250301-100000", "20250301-090000", "20250301-080000",
        "20250301-070000", "20250301-060000", "20250301-050000", "20250301-040000",
        "20250301-030000", "20250301-020000"}},
      {"defaults keep the newest of older days and weeks",
       {},
       {archive("20241215-100000"), archive("20250101-100000"), archive("20250201-100000"),
        archive("20250210-100000"), archive("20250211-100000"), archive("20250212-100000"),
        archive("20250213-100000"), archive("20250214-100000"), archive("20250215-100000"),
        archive("20250216-100000"), archive("20250217-100000"), archive("20250218-100000"),
        archive("20250219-100000"), archive("20250220-100000")},
       {"20250220-100000", "20250219-100000", "20250218-100000", "20250217-100000",
        "20250216-100000", "20250215-100000", "20250214-100000", "20250213-100000",
        "20250212-100000", "20250211-100000", "20250201-100000", "20250101-100000"}},
      {"the newest good archive stays when nothing else would",
       {0, 0, 0},
       {archive("20250303-100000", false), archive("20250302-100000"), archive("20250301-100000")},
       {"20250302-100000"}},
      {"the newest good archive stays behind newer broken ones",
       {1, 1, 1},
       {archive("20250303-120000", false), archive("20250303-100000", false),
        archive("20250301-100000"), archive("20250228-100000")},
       {"20250303-120000", "20250301-100000"}},
      {"counts below zero keep nothing but the newest good",
       {-1, -5, -5},
       {archive("20250302-100000"), archive("20250301-100000")},
       {"20250302-100000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RetentionPlan plan = PlanRetention(c.archives, c.policy);
    // The order counts: keep has to be newest first.
    EXPECT_EQ(plan.keep, c.keep);
    // Together with the loop below this shows that each archive is either kept or removed, with
    // none lost or in both lists.
    EXPECT_EQ(plan.keep.size() + plan.remove.size(), c.archives.size());
    for (const std::string& name : plan.remove) {
      EXPECT_EQ(std::count(c.keep.begin(), c.keep.end(), name), 0) << name;
    }
  }
}

}  // namespace
}  // namespace tw::manager
