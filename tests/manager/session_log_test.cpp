/*
 * Runs the session log against a real file in a scratch directory. Joined opens a session, Left or
 * CloseAll finishes it, and the queries then read it back by player, by server or by time window.
 * Tests that care about what reached the disk open another log on the same directory and ask it
 * the same questions. Join and leave times are passed in as offsets from a fixed start, so the
 * manual clock is moved only for pruning by age.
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

using testing::kRex;
using testing::kAnn;

class SessionLogTest : public ::testing::Test {
 protected:
  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value; a failed
  // open is recorded and gives null.
  std::unique_ptr<SessionLog> Open() {
    auto log = SessionLog::Open(dir_.path(), clock_);
    EXPECT_TRUE(log.ok()) << log.error().message();
    return log.ok() ? std::move(*log) : nullptr;
  }
  WallTime At(minutes m) const { return start_ + m; }
  std::filesystem::path File() const { return dir_.path() / kSessionsFile; }

  testing::TempDir dir_{"tw-sessions"};
  testing::ManualClock clock_;
  // Initialised from clock_, so it must stay declared after it. Being a fixed copy, it keeps At()
  // steady when a test advances the clock.
  const WallTime start_ = clock_.Now();
};

TEST_F(SessionLogTest, FinishedSessionsAreAppendedAndReadBack) {
  {
    // The inner scope destroys this log before the next one opens, so the sessions checked below
    // can only have come from the file.
    auto log = Open();
    log->Joined("island", kRex, "Rex", At(minutes(0)));
    log->Joined("island", kRex, "Rex again", At(minutes(5)));  // Already open: kept.
    EXPECT_TRUE(log->Left("island", kRex, At(minutes(30))).ok());
    EXPECT_TRUE(log->Left("island", kRex, At(minutes(31))).ok());  // None open: nothing.
    log->Joined("scorched", kRex, "Rex", At(minutes(40)));
    // One line: the island session. The second Left added nothing, and the scorched session is
    // still open, so it is not in the file yet.
    EXPECT_EQ(testing::ReadLines(File()).size(), 1u);
    EXPECT_TRUE(log->CloseAll("", At(minutes(50))).ok());  // The stop closes the open one.
  }
  auto log = Open();
  auto sessions = log->ForPlayer(kRex, std::nullopt, 200);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0], (Session{"scorched", kRex, "Rex", At(minutes(40)), At(minutes(50))}));
  EXPECT_EQ(sessions[1], (Session{"island", kRex, "Rex", At(minutes(0)), At(minutes(30))}));
  // Whole sessions in seconds: 30 minutes on the island are 1800, 10 minutes on scorched are 600.
  EXPECT_EQ(log->SecondsByServer(kRex),
            (std::map<std::string, int64_t>{{"island", 1800}, {"scorched", 600}}));
}

TEST_F(SessionLogTest, BrokenLinesAreSkipped) {
  Session good{"island", kAnn, "Ann", At(minutes(0)), At(minutes(10))};
  // Four lines: text that is not JSON, an empty one, a good record, and a record without an end.
  // The good one must survive its neighbours on both sides.
  testing::WriteWhole(File(), "{not json\n\n" + json::Marshal(good) + "\n" +
                                  R"({"server":"x","steam_id":"1","name":"open","joined":")" +
                                  FormatRFC3339(At(minutes(1))) + "\"}\n");
  auto log = Open();
  EXPECT_EQ(log->ForPlayer(kAnn, std::nullopt, 10), std::vector<Session>{good});
  EXPECT_TRUE(log->ForPlayer("1", std::nullopt, 10).empty());  // No end: not a finished one.
}

TEST_F(SessionLogTest, PlayerHistoryPagesNewestFirst) {
  auto log = Open();
  for (int i = 0; i < 5; ++i) {
    log->Joined("island", kRex, "Rex", At(minutes(10 * i)));
    ASSERT_TRUE(log->Left("island", kRex, At(minutes(10 * i + 5))).ok());
  }
  log->Joined("island", kRex, "Rex", At(minutes(60)));  // Online now.

  auto first = log->ForPlayer(kRex, std::nullopt, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first[0].Open());
  EXPECT_EQ(first[1].joined, At(minutes(40)));
  // The join time of the last row is the cursor for the next page, and it is exclusive: from
  // minute 40 the page holds 30 and 20, without repeating 40.
  auto next = log->ForPlayer(kRex, first.back().joined, 2);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].joined, At(minutes(30)));
  EXPECT_EQ(next[1].joined, At(minutes(20)));
  // Nothing joined before minute 0, and the session that joined exactly then is left out.
  EXPECT_EQ(log->ForPlayer(kRex, At(minutes(0)), 2).size(), 0u);
}

TEST_F(SessionLogTest, WhoWasOnlineInAWindow) {
  auto log = Open();
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  ASSERT_TRUE(log->Left("island", kRex, At(minutes(10))).ok());
  log->Joined("island", kAnn, "Ann", At(minutes(20)));  // Still online.
  // Open on another server during most of the windows below; it would show up as an extra kRex if
  // OnServer ignored the server's name.
  log->Joined("scorched", kRex, "Rex", At(minutes(5)));

  struct Case {
    int from, to;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {0, 0, {kRex}},          // The join instant itself.
      {10, 10, {kRex}},        // The leave instant itself.
      {11, 19, {}},            // Between the two.
      {5, 25, {kRex, kAnn}},   // Overlaps both, in join order.
      {100, 200, {kAnn}},      // An open session reaches into the future.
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
  clock_.Advance(hours(24 * 60));
  log->Joined("island", kAnn, "Ann", clock_.Now());
  ASSERT_TRUE(log->Left("island", kAnn, clock_.Now() + minutes(1)).ok());

  clock_.Advance(hours(24 * 30) + minutes(15));  // Rex left 90 days and 5 minutes ago.
  ASSERT_TRUE(log->Prune().ok());
  EXPECT_TRUE(log->ForPlayer(kRex, std::nullopt, 10).empty());
  EXPECT_EQ(log->ForPlayer(kAnn, std::nullopt, 10).size(), 1u);
  // Two sessions were appended, so a single line shows that the file itself was rewritten, not
  // just the list in memory.
  EXPECT_EQ(testing::ReadLines(File()).size(), 1u);
  EXPECT_EQ(testing::FileMode(File()), 0600);
  EXPECT_EQ(Open()->ForPlayer(kAnn, std::nullopt, 10).size(), 1u);
}

TEST_F(SessionLogTest, AFailedAppendIsWrittenByTheNextPrune) {
  auto log = Open();
  std::filesystem::create_directory(File());  // Appends to a directory fail.
  log->Joined("island", kRex, "Rex", At(minutes(0)));
  EXPECT_FALSE(log->Left("island", kRex, At(minutes(10))).ok());
  EXPECT_EQ(log->ForPlayer(kRex, std::nullopt, 10).size(), 1u);  // Kept in memory.

  // Clears the way for the file. The session is far too young to be dropped, so this prune has to
  // write because of the failed append, not because of age.
  std::filesystem::remove(File());
  ASSERT_TRUE(log->Prune().ok());
  EXPECT_EQ(Open()->ForPlayer(kRex, std::nullopt, 10).size(), 1u);
}

}  // namespace
}  // namespace tw::manager
