/*
 * Checks that an archive's file name can be built from server id, time and reason and split again
 * into the same parts. Formatting reports bad parts as errors, while parsing just gives no value
 * for names it does not recognise. The stamp in a name is local time, so most tests compare
 * moments and only one pins the zone to check the text.
 */
#include "manager/backup_name.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch.h"

namespace tw::manager {
namespace {

WallTime at(const char* rfc3339) { return ParseRFC3339(rfc3339).value(); }

TEST(BackupNameTest, NamesRoundTripInTheLocalZone) {
  struct Case {
    std::string server;
    const char* time;
    std::string_view reason;
  };
  // The id "ark-20250101-120000" looks as if it held a stamp itself, so the parser must not split
  // at the first one it meets.
  const Case cases[] = {
      {"island-1", "2025-03-01T18:04:05Z", kBackupReasonManual},
      {"a", "2025-01-01T00:00:00Z", kBackupReasonRestart},
      {"x_2", "2025-12-31T23:59:59Z", kBackupReasonStop},
      {"ark-20250101-120000", "2025-07-15T12:30:00Z", kBackupReasonBeforeRestore},
      {"s", "2025-02-28T06:00:00Z", kBackupReasonJob},
      {"s", "2025-02-28T06:00:00Z", kBackupReasonCli},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server + " " + c.time);
    auto name = FormatBackupName(c.server, at(c.time), c.reason);
    ASSERT_TRUE(name.ok()) << name.error().message();
    auto parts = ParseBackupName(*name);
    ASSERT_TRUE(parts.has_value()) << *name;
    // The moments are compared, not the names, because the stamp's text depends on the zone of the
    // machine.
    EXPECT_EQ(*parts, (BackupNameParts{c.server, at(c.time), std::string(c.reason)}));
  }
}

TEST(BackupNameTest, FormatDropsTheFractionAndRefusesBadParts) {
  const WallTime t = at("2025-03-01T18:04:05.75Z");
  // The name holds whole seconds, and 05.75 is cut to 05 rather than rounded to 06.
  EXPECT_EQ(ParseBackupName(FormatBackupName("a", t, "job").value())->time,
            at("2025-03-01T18:04:05Z"));
  EXPECT_EQ(FormatBackupName("a", t, "").error().message(),
            R"(backup reason "": use lowercase letters and -)");
  EXPECT_EQ(FormatBackupName("a", t, "Job1").error().message(),
            R"(backup reason "Job1": use lowercase letters and -)");
  EXPECT_EQ(FormatBackupName("", t, "job").error().message(),
            R"(backup server id "": use lowercase letters, digits, - and _)");
  EXPECT_EQ(FormatBackupName("a/b", t, "job").error().message(),
            R"(backup server id "a/b": use lowercase letters, digits, - and _)");
}

TEST(BackupNameTest, NamesThatDoNotParseAreIgnored) {
  // The names go wrong in the suffix, in an empty or missing part, in the length of the date, in
  // the calendar (month 13, 30 February, hour 25) or in the letters allowed.
  for (const char* name :
       {"", "a-20250301-180405-manual.tar.gz", "a-20250301-180405-manual.tar.zst.tmp",
        "-20250301-180405-manual.tar.zst", "a-20250301-180405-.tar.zst",
        "a-20250301-180405.tar.zst", "a-2025031-180405-manual.tar.zst",
        "a-20251301-180405-manual.tar.zst", "a-20250230-180405-manual.tar.zst",
        "a-20250301-250405-manual.tar.zst", "a-20250301-180405-Manual.tar.zst",
        "a-20250301-180405-job2.tar.zst", "A-20250301-180405-job.tar.zst", "manifest.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(ParseBackupName(name).has_value());
  }
}

#ifndef _WIN32  // the zone is set through TZ, which only POSIX reads
TEST(BackupNameTest, TheStampIsLocalTime) {
  // Central European rules: one hour ahead of UTC in winter and two in summer, so 18:04:05Z in
  // July is stamped 200405.
  testing::ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(FormatBackupName("island-1", at("2025-03-01T18:04:05+01:00"), "manual").value(),
            "island-1-20250301-180405-manual.tar.zst");
  EXPECT_EQ(FormatBackupName("island-1", at("2025-07-01T18:04:05Z"), "stop").value(),
            "island-1-20250701-200405-stop.tar.zst");
  EXPECT_EQ(ParseBackupName("island-1-20250701-200405-stop.tar.zst")->time,
            at("2025-07-01T18:04:05Z"));
  // 02:30 happens twice on 26 October 2025; the earlier moment is taken.
  EXPECT_EQ(ParseBackupName("a-20251026-023000-job.tar.zst")->time,
            at("2025-10-26T02:30:00+02:00"));
  // 02:30 never happens on 30 March 2025.
  EXPECT_FALSE(ParseBackupName("a-20250330-023000-job.tar.zst").has_value());
}
#endif

}  // namespace
}  // namespace tw::manager
