/*
 * Tests the session log, which records when players join and leave servers, with a scratch
 * directory for its files and a clock moved by hand. Finished sessions are appended as lines to
 * one file, while Checkpoint saves the open ones to another, from which the next Open closes
 * whatever a crash left open. Opening the log a second time in the same directory therefore stands
 * for a restart and shows what really reached the disk. SessionLogCapTest adds a small limit of
 * sessions per server and collects the reports made when it drops some.
 */
#include "manager/session_log.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/manual_clock.h"
#include "support/players.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

using testing::kAnn;
using testing::kBob;
using testing::kRex;

class SessionLogTest : public ::testing::Test {
 protected:
  // Each call reads the files in dir_ anew. On failure the test is marked as failed and nullptr
  // returned.
  std::unique_ptr<SessionLog> Open() {
    auto log = SessionLog::Open(dir_.path(), clock_);
    EXPECT_TRUE(log.ok()) << log.error().message();
    return log.ok() ? std::move(*log) : nullptr;
  }
  // Counts from the start of the test and does not move with clock_.
  WallTime At(minutes m) const { return start_ + m; }
  std::filesystem::path File() const { return dir_.path() / kSessionsFile; }

  testing::TempDir dir_{"tw-sessions"};
  testing::ManualClock clock_;
  // Declared after clock_, from which it is initialized.
  const WallTime start_ = clock_.Now();
};

TEST_F(SessionLogTest, FinishedSessionsAreAppendedAndReadBack) {
  {
    // The block destroys the first log before the second one is opened on the same files.
    auto log = Open();
    log->Joined("island", kRex, "Rex", At(minutes(0)));
    log->Joined("island", kRex, "Rex again", At(minutes(5)));  // Already open: kept.
    EXPECT_TRUE(log->Left("island", kRex, At(minutes(30))).ok());
    EXPECT_TRUE(log->Left("island", kRex, At(minutes(31))).ok());  // None open: nothing.
    log->Joined("scorched", kRex, "Rex", At(minutes(40)));
    // Lines are written when a session ends, so the open one on scorched is not in the file yet.
    EXPECT_EQ(testing::ReadLines(File()).size(), 1u);
    // An empty server name closes the open sessions of all servers.
    EXPECT_TRUE(log->CloseAll("", At(minutes(50))).ok());  // The stop closes the open one.
  }
  auto log = Open();
  auto sessions = log->ForPlayer(kRex, std::nullopt, 200);
  ASSERT_EQ(sessions.size(), 2u);
  // The latest join comes first.
  EXPECT_EQ(sessions[0], (Session{"scorched", kRex, "Rex", At(minutes(40)), At(minutes(50))}));
  EXPECT_EQ(sessions[1], (Session{"island", kRex, "Rex", At(minutes(0)), At(minutes(30))}));
  EXPECT_EQ(log->SecondsByServer(kRex),
            (std::map<std::string, int64_t>{{"island", 1800}, {"scorched", 600}}));
}

TEST_F(SessionLogTest, BrokenLinesAreSkipped) {
  Session good{"island", kAnn, "Ann", At(minutes(0)), At(minutes(10))};
  // Four lines: one that is not JSON, an empty one, a good one, and one that is valid JSON but has
  // no end of the session.
  testing::WriteWhole(File(), "{not json\n\n" + json::Marshal(good) + "\n" +
                                  R"({"server":"x","steam_id":"1","name":"open","joined":")" +
                                  FormatRFC3339(At(minutes(1))) + "\"}\n");
  auto log = Open();
  EXPECT_EQ(log->ForPlayer(kAnn, std::nullopt, 10), std::vector<Session>{good});
  EXPECT_TRUE(log->ForPlayer("1", std::nullopt, 10).empty());  // No end: not a finished one.
}

TEST_F(SessionLogTest, PlayerHistoryPagesNewestFirst) {
  auto log = Open();
  // Five finished sessions, joined at minutes 0, 10, 20, 30 and 40.
  for (int i = 0; i < 5; ++i) {
    log->Joined("island", kRex, "Rex", At(minutes(10 * i)));
    ASSERT_TRUE(log->Left("island", kRex, At(minutes(10 * i + 5))).ok());
  }
  log->Joined("island", kRex, "Rex", At(minutes(60)));  // Online now.

  auto first = log->ForPlayer(kRex, std::nullopt, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].Open());
  EXPECT_EQ(first[1].joined, At(minutes(40)));
  // The join time of the last entry is the cursor for the next page and is itself excluded: before
  // minute 40 come 30 and 20, with nothing repeated. Before minute 0 there is nothing left.
  auto next = log->ForPlayer(kRex, first.back().joined, 2);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].joined, At(minutes(30)));
  EXPECT_EQ(next[1].joined, At(minutes(20)));
  EXPECT_EQ(log->ForPlayer(kRex, At(minutes(0)), 2).size(), 0u);
}

TEST_F(SessionLogTest, WhoWasOnlineInAWindow) {
  auto log = Open();
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  ASSERT_TRUE(log->Left("island", kRex, At(minutes(10))).ok());
  log->Joined("island", kAnn, "Ann", At(minutes(20)));  // Still online.
  // An open session on another server, which would show up in every window if the server were not
  // filtered.
  log->Joined("scorched", kRex, "Rex", At(minutes(5)));

  struct Case {
    int from, to;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, 0, {kRex}},         // The join instant itself.
      {10, 10, {kRex}},       // The leave instant itself.
      {11, 19, {}},           // Between the two.
      {5, 25, {kRex, kAnn}},  // Overlaps both, in join order.
      {100, 200, {kAnn}},     // An open session reaches into the future.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << ".." << c.to);
    std::vector<std::string> got;
    for (const Session& s : log->OnServer("island", At(minutes(c.from)), At(minutes(c.to)))) {
      got.push_back(s.steam_id);
    }
    EXPECT_EQ(got, c.names);
  }
}

TEST_F(SessionLogTest, PruneKeepsNinetyDaysAndRewritesTheFile) {
  auto log = Open();
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  ASSERT_TRUE(log->Left("island", kRex, At(minutes(10))).ok());
  // Sixty days lie between the two sessions, so at the pruning below Ann's is about 30 days old
  // and stays.
  clock_.Advance(hours(24 * 60));
  log->Joined("island", kAnn, "Ann", clock_.Now());
  ASSERT_TRUE(log->Left("island", kAnn, clock_.Now() + minutes(1)).ok());

  clock_.Advance(hours(24 * 30) + minutes(15));  // Rex left 90 days and 5 minutes ago.
  ASSERT_TRUE(log->Prune().ok());
  EXPECT_TRUE(log->ForPlayer(kRex, std::nullopt, 10).empty());
  EXPECT_EQ(log->ForPlayer(kAnn, std::nullopt, 10).size(), 1u);
  EXPECT_EQ(testing::ReadLines(File()).size(), 1u);
  EXPECT_EQ(testing::FileMode(File()), 0600);
  // A fresh log reads the rewritten file, so Ann's session is proved to be on disk and not just in
  // memory.
  EXPECT_EQ(Open()->ForPlayer(kAnn, std::nullopt, 10).size(), 1u);
}

TEST_F(SessionLogTest, AFailedAppendIsWrittenByTheNextPrune) {
  auto log = Open();
  std::filesystem::create_directory(File());  // Appends to a directory fail.
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  EXPECT_FALSE(log->Left("island", kRex, At(minutes(10))).ok());
  EXPECT_EQ(log->ForPlayer(kRex, std::nullopt, 10).size(), 1u);  // Kept in memory.

  // Clears the path so that a regular file can be written there again.
  std::filesystem::remove(File());
  // No session is old enough to expire; the file is written because the earlier append failed.
  ASSERT_TRUE(log->Prune().ok());
  EXPECT_EQ(Open()->ForPlayer(kRex, std::nullopt, 10).size(), 1u);
}

// A log with a small cap per server and every cap report kept.
class SessionLogCapTest : public SessionLogTest {
 protected:
  // The callback stores into the fixture, so reports_ has to outlive the log; the tests keep their
  // logs in local variables. Reports can already come during Open, when the file holds more than
  // the cap allows.
  std::unique_ptr<SessionLog> OpenCapped(size_t cap) {
    auto log = SessionLog::Open(
        dir_.path(), clock_,
        {.per_server = cap, .on_capped = [this](const StoreCapped& c) { reports_.push_back(c); }});
    EXPECT_TRUE(log.ok()) << log.error().message();
    return log.ok() ? std::move(*log) : nullptr;
  }

  // Player `i` stays on `server` from minute 10 i to minute 10 i + 5.
  static void Stay(SessionLog& log, const std::string& server, int i) {
    // Stays do not overlap and follow each other in the order of i, so the lowest i is the oldest
    // session.
    log.Joined(server, Player(i), "P", At(minutes(10 * i)));
    EXPECT_TRUE(log.Left(server, Player(i), At(minutes(10 * i + 5))).ok());
  }
  static std::string Player(int i) { return std::to_string(76561199000000000 + i); }
  // Hides the At of the base class so that the static helpers can use it. The ages given in these
  // tests rest on clock_ starting at this same moment.
  static WallTime At(minutes m) { return WallTime(std::chrono::seconds(1'700'000'000)) + m; }

  // The players of the sessions on `server`, in join order.
  static std::vector<std::string> On(const SessionLog& log, const std::string& server) {
    std::vector<std::string> ids;
    // The window is far wider than any test here needs: the stay of player 999 ends at minute
    // 9995.
    for (const Session& s : log.OnServer(server, At(minutes(0)), At(minutes(100'000)))) {
      ids.push_back(s.steam_id);
    }
    return ids;
  }

  // (reached, dropped) of each report, all of server `server` and store
  // "sessions".
  std::vector<std::pair<bool, uint64_t>> Reports(const std::string& server) const {
    std::vector<std::pair<bool, uint64_t>> out;
    for (const StoreCapped& c : reports_) {
      EXPECT_EQ(c.server, server);
      EXPECT_STREQ(c.store, kStoreSessions);
      out.emplace_back(c.reached, c.dropped);
    }
    return out;
  }

  std::vector<StoreCapped> reports_;
};

TEST_F(SessionLogCapTest, AFullServerDropsItsOldestSessions) {
  auto log = OpenCapped(3);
  ASSERT_TRUE(log);
  for (int i = 0; i < 3; ++i) Stay(*log, "island", i);
  Stay(*log, "scorched", 9);  // Another server's share is its own.
  // Three sessions fill the cap of 3 exactly, and being full is not yet reported.
  EXPECT_TRUE(reports_.empty());
  log->Joined("island", Player(3), "P", At(minutes(30)));  // Open ones count: 0 goes.
  Stay(*log, "island", 4);                                 // 1 goes.
  EXPECT_EQ(On(*log, "island"), (std::vector<std::string>{Player(2), Player(3), Player(4)}));
  EXPECT_EQ(On(*log, "scorched"), std::vector<std::string>{Player(9)});
  EXPECT_TRUE(log->ForPlayer(Player(0), std::nullopt, 10).empty());
  // reached is true for the first drop after the server had room, and false for the drops that
  // follow while it stays full. Each report here counts one dropped session.
  EXPECT_EQ(Reports("island"), (std::vector<std::pair<bool, uint64_t>>{{true, 1}, {false, 1}}));
  EXPECT_EQ(reports_.front().cap, 3u);
}

TEST_F(SessionLogCapTest, AServerFullOfOpenSessionsKeepsNoNewOne) {
  auto log = OpenCapped(2);
  ASSERT_TRUE(log);
  log->Joined("island", Player(0), "P", At(minutes(0)));
  log->Joined("island", Player(1), "P", At(minutes(1)));
  // Both kept sessions are open and cannot be dropped, so the newcomer is the one left out. It
  // still counts as dropped in the report.
  log->Joined("island", Player(2), "P", At(minutes(2)));
  EXPECT_EQ(On(*log, "island"), (std::vector<std::string>{Player(0), Player(1)}));
  EXPECT_TRUE(log->Left("island", Player(2), At(minutes(3))).ok());  // Never kept: nothing.
  EXPECT_EQ(Reports("island"), (std::vector<std::pair<bool, uint64_t>>{{true, 1}}));
}

TEST_F(SessionLogCapTest, TheCapIsReportedAgainOnlyAfterTheServerHadRoom) {
  auto log = OpenCapped(2);
  ASSERT_TRUE(log);
  Stay(*log, "island", 0);
  Stay(*log, "island", 1);
  Stay(*log, "island", 2);  // Reached.
  Stay(*log, "island", 3);
  // Player 3 left at minute 35 and is 5 minutes short of 90 days, so one session stays and there
  // is room for one more.
  clock_.Advance(hours(24 * 90) + minutes(30));  // 2 ended 90 days and 5 minutes ago.
  ASSERT_TRUE(log->Prune().ok());
  Stay(*log, "island", 4);  // There was room again.
  Stay(*log, "island", 5);  // Reached again.
  EXPECT_EQ(Reports("island"),
            (std::vector<std::pair<bool, uint64_t>>{{true, 1}, {false, 1}, {true, 1}}));
}

// The lines of dropped sessions are rewritten away once they outnumber the
// kept ones, so the file stays within twice what is kept.
TEST_F(SessionLogCapTest, TheFileStaysWithinTwiceWhatIsKept) {
  auto log = OpenCapped(4);
  ASSERT_TRUE(log);
  // Later prunings on the same day do not expire anything, so a rewrite after this can only be due
  // to dropped lines.
  ASSERT_TRUE(log->Prune().ok());  // The day's expiry is done.
  for (int i = 0; i < 8; ++i) Stay(*log, "island", i);
  ASSERT_TRUE(log->Prune().ok());  // 4 dropped, 4 kept: no rewrite yet.
  EXPECT_EQ(testing::ReadLines(File()).size(), 8u);
  // Drops a fifth session: nine lines, of which four are still kept.
  Stay(*log, "island", 8);
  ASSERT_TRUE(log->Prune().ok());  // 5 dropped: rewritten.
  EXPECT_EQ(testing::ReadLines(File()).size(), 4u);
  EXPECT_EQ(On(*OpenCapped(4), "island"),
            (std::vector<std::string>{Player(5), Player(6), Player(7), Player(8)}));
}

TEST_F(SessionLogCapTest, AServerInventingPlayersCannotGrowTheLog) {
  auto log = OpenCapped(10);
  ASSERT_TRUE(log);
  for (int i = 0; i < 1000; ++i) {
    Stay(*log, "hostile", i);
    if (i % 50 == 0) ASSERT_TRUE(log->Prune().ok());  // A housekeeping tick.
  }
  EXPECT_EQ(On(*log, "hostile").size(), 10u);
  // The last pruning is at i = 950 and 49 more lines follow it, so the file may exceed twice the
  // cap by less than 50 lines.
  EXPECT_LE(testing::ReadLines(File()).size(), 2u * 10 + 50);
  uint64_t dropped = 0;
  for (const StoreCapped& c : reports_) dropped += c.dropped;
  // Each of the 1000 sessions is either among the 10 kept or counted in a report.
  EXPECT_EQ(dropped, 990u);
}

TEST_F(SessionLogCapTest, OpenTrimsAServerAboveTheCap) {
  {
    // The cap of 100 lets all six sessions through without a report, so what is in reports_ later
    // comes from the second log.
    auto log = OpenCapped(100);
    ASSERT_TRUE(log);
    for (int i = 0; i < 5; ++i) Stay(*log, "island", i);
    Stay(*log, "scorched", 9);
  }
  auto log = OpenCapped(2);
  ASSERT_TRUE(log);
  EXPECT_EQ(On(*log, "island"), (std::vector<std::string>{Player(3), Player(4)}));
  EXPECT_EQ(On(*log, "scorched"), std::vector<std::string>{Player(9)});
  // The surplus of five against two is dropped in one go and reported once, with its count.
  EXPECT_EQ(Reports("island"), (std::vector<std::pair<bool, uint64_t>>{{true, 3}}));
  ASSERT_TRUE(log->Prune().ok());
  // Two sessions of island and one of scorched; the dropped lines are gone from disk too.
  EXPECT_EQ(testing::ReadLines(File()).size(), 3u);
}

TEST_F(SessionLogTest, PruneExpiresSessionsAtMostOnceADay) {
  auto log = Open();
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  ASSERT_TRUE(log->Left("island", kRex, At(minutes(10))).ok());
  // Ann leaves 12 hours after Rex, so there is a time at which he has expired and she has not.
  log->Joined("island", kAnn, "Ann", At(hours(12)));
  ASSERT_TRUE(log->Left("island", kAnn, At(hours(12) + minutes(10))).ok());

  clock_.Advance(hours(24 * 90) + hours(1));  // Rex is past his 90 days.
  ASSERT_TRUE(log->Prune().ok());
  EXPECT_EQ(testing::ReadLines(File()).size(), 1u);

  clock_.Advance(hours(12));  // Ann too now, but the day is not over.
  // A marker in place of the real contents reveals any rewrite, since the log keeps its sessions
  // in memory.
  testing::WriteWhole(File(), "marker\n");
  ASSERT_TRUE(log->Prune().ok());
  EXPECT_EQ(testing::ReadWhole(File()), "marker\n");  // Not rewritten.
  EXPECT_EQ(log->ForPlayer(kAnn, std::nullopt, 10).size(), 1u);

  // This makes exactly 24 hours since the first pruning, which is enough for the next one.
  clock_.Advance(hours(12));  // A day after the last pruning.
  ASSERT_TRUE(log->Prune().ok());
  EXPECT_TRUE(testing::ReadLines(File()).empty());
  EXPECT_TRUE(log->ForPlayer(kAnn, std::nullopt, 10).empty());
}

// The file of the open sessions, as opposed to File(), which holds the finished ones.
std::filesystem::path OpenFile(const testing::TempDir& dir) {
  return dir.path() / kOpenSessionsFile;
}

TEST_F(SessionLogTest, TheCheckpointIsPrivate) {
  auto log = Open();
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  ASSERT_TRUE(log->Checkpoint().ok());
  EXPECT_EQ(testing::FileMode(OpenFile(dir_)), 0600);
}

TEST_F(SessionLogTest, OpenSessionsOfACrashEndAtTheLastCheckpoint) {
  {
    auto log = Open();
    log->Joined("island", kRex, "Rex", At(minutes(0)));
    log->Joined("island", kAnn, "Ann", At(minutes(1)));
    log->Joined("scorched", kRex, "Rex", At(minutes(2)));
    clock_.Advance(minutes(10));
    // Taken at minute 10 with three sessions open. It is the last sign of life before the crash,
    // so it gives their end.
    ASSERT_TRUE(log->Checkpoint().ok());
    ASSERT_TRUE(log->Left("island", kAnn, At(minutes(12))).ok());  // Closed after it.
    log->Joined("island", kBob, "Bob", At(minutes(13)));           // Joined after it: lost.
    clock_.Advance(minutes(10));
    // The log goes away without CloseAll, as in a crash.
  }
  clock_.Advance(hours(1));
  {
    auto log = Open();
    // Both sessions end at minute 10, not at minute 20 when the log went away, nor at the time of
    // the restart.
    EXPECT_EQ(log->ForPlayer(kRex, std::nullopt, 10),
              (std::vector<Session>{
                  {"scorched", kRex, "Rex", At(minutes(2)), At(minutes(10))},
                  {"island", kRex, "Rex", At(minutes(0)), At(minutes(10))},
              }));
    // The checkpoint still lists Ann as open, but her finished session is in the other file. It
    // must win, and she must not appear twice.
    EXPECT_EQ(log->ForPlayer(kAnn, std::nullopt, 10),
              (std::vector<Session>{{"island", kAnn, "Ann", At(minutes(1)), At(minutes(12))}}));
    EXPECT_TRUE(log->ForPlayer(kBob, std::nullopt, 10).empty());
    // Ann's own line and the two that Open added for Rex.
    EXPECT_EQ(testing::ReadLines(File()).size(), 3u);
  }
  // The checkpoint was emptied: a second start closes nothing twice.
  EXPECT_EQ(Open()->ForPlayer(kRex, std::nullopt, 10).size(), 2u);
  EXPECT_EQ(testing::ReadLines(File()).size(), 3u);
}

TEST_F(SessionLogTest, CheckpointWritesTheOpenSessionsAndNothingWhenNoneChanged) {
  auto log = Open();
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  ASSERT_TRUE(log->Checkpoint().ok());
  // The clock has not moved, so the checkpoint and the join carry the same time.
  EXPECT_EQ(testing::ReadWhole(OpenFile(dir_)),
            "{\n \"checkpoint\": \"" + FormatRFC3339(At(minutes(0))) +
                "\",\n \"sessions\": [\n  {\n   \"server\": \"island\",\n"
                "   \"steam_id\": \"" +
                std::string(kRex) +
                "\",\n   \"name\": \"Rex\",\n"
                "   \"joined\": \"" +
                FormatRFC3339(At(minutes(0))) + "\"\n  }\n ]\n}");
  ASSERT_TRUE(log->CloseAll("", At(minutes(5))).ok());
  // The file still lists Rex, so it has to be written once more although no session is open;
  // otherwise a restart would close him a second time.
  ASSERT_TRUE(log->Checkpoint().ok());
  const std::string empty = testing::ReadWhole(OpenFile(dir_));
  EXPECT_EQ(empty.find(kRex), std::string::npos) << empty;
  // None open and the file says so already: it is not written again.
  testing::WriteWhole(OpenFile(dir_), "marker");
  ASSERT_TRUE(log->Checkpoint().ok());
  EXPECT_EQ(testing::ReadWhole(OpenFile(dir_)), "marker");
  // A checkpoint that does not decode is ignored.
  EXPECT_EQ(Open()->ForPlayer(kRex, std::nullopt, 10).size(), 1u);
}

}  // namespace
}  // namespace tw::manager
