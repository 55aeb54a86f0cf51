/*
 * Tests sign-in sessions and failed-attempt counts against a clock that is moved by hand, so
 * limits of hours are checked to the nanosecond without waiting. A Sessions object holds sessions
 * by id and failure records by address. SignedIn touches both: it stores the session, sweeps
 * expired ones and clears the failures of the address. Expired entries stay in place until a later
 * call removes them.
 */
#include "web/sessions.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/manual_clock.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;
using tw::testing::ManualClock;

std::string id(int n) { return "session-" + std::to_string(n); }

TEST(NewSessionIDTest, FortyThreeUrlSafeCharactersFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto got = NewSessionID();
    // Has to stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->size(), 43u) << *got;
    EXPECT_EQ(got->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789-_"),
              std::string::npos)
        << *got;
    EXPECT_TRUE(seen.insert(*got).second) << "repeated " << *got;
  }
}

// The lookup at 6h would push the end to 18h if use extended a session. At exactly 12h it is still
// valid; one nanosecond later it is not.
TEST(SessionsTest, ASessionLivesTwelveHoursFromItsSignIn) {
  ManualClock clock;
  Sessions s(clock);
  s.SignedIn("10.0.0.1", "alice", id(1));
  EXPECT_EQ(s.User(id(1)), "alice");
  EXPECT_EQ(s.User(id(2)), std::nullopt);

  // Using it does not lengthen it; the very end is still inside.
  clock.Advance(6h);
  EXPECT_EQ(s.User(id(1)), "alice");
  clock.Advance(6h);
  EXPECT_EQ(s.User(id(1)), "alice");
  EXPECT_EQ(s.Count(), 1u);

  clock.Advance(1ns);
  EXPECT_EQ(s.User(id(1)), std::nullopt);
  EXPECT_EQ(s.Count(), 0u) << "an expired session found by a lookup is removed";
}

// At 12h 1s alice and bob have expired, while carol is only 1h 1s old. Dave's sign-in removes two
// of the three and adds one, leaving 2.
TEST(SessionsTest, ASignInSweepsEveryExpiredSession) {
  ManualClock clock;
  Sessions s(clock);
  s.SignedIn("a", "alice", id(1));
  s.SignedIn("a", "bob", id(2));
  clock.Advance(11h);
  s.SignedIn("a", "carol", id(3));
  clock.Advance(1h + 1s);
  EXPECT_EQ(s.Count(), 3u) << "nothing looks at expired sessions by itself";

  s.SignedIn("b", "dave", id(4));
  EXPECT_EQ(s.Count(), 2u);
  EXPECT_EQ(s.User(id(3)), "carol");
  EXPECT_EQ(s.User(id(4)), "dave");
}

TEST(SessionsTest, EndAndEndUser) {
  ManualClock clock;
  Sessions s(clock);
  s.SignedIn("a", "alice", id(1));
  s.SignedIn("a", "alice", id(2));
  s.SignedIn("a", "bob", id(3));

  // Ending an unknown id does nothing.
  s.End(id(9));
  EXPECT_EQ(s.Count(), 3u);
  s.End(id(3));
  EXPECT_EQ(s.User(id(3)), std::nullopt);

  s.EndUser("ALICE");
  EXPECT_EQ(s.Count(), 2u) << "user names match exactly";
  s.EndUser("alice");
  EXPECT_EQ(s.Count(), 0u);
}

// Failures fall at 0, 4, 8, 12, 16 and 20 minutes, and the loop leaves the clock at 24. The window
// runs from the latest failure, so the block ends at 25, although the six span far more than five
// minutes. Blocked is checked before each failure, which shows that five are not enough.
TEST(SessionsTest, SixFailuresWithinTheWindowBlockUntilFiveMinutesAfterTheLast) {
  ManualClock clock;
  Sessions s(clock);
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(s.Blocked("10.0.0.1"));
    s.Failed("10.0.0.1");
    EXPECT_EQ(s.FailureOf("10.0.0.1")->n, i);
    clock.Advance(4min);  // each within five minutes of the one before
  }
  // The sixth failure was four minutes ago.
  EXPECT_TRUE(s.Blocked("10.0.0.1"));
  EXPECT_FALSE(s.Blocked("10.0.0.2")) << "counts are per address";
  clock.Advance(1min - 1ns);
  EXPECT_TRUE(s.Blocked("10.0.0.1"));
  clock.Advance(1ns);
  EXPECT_FALSE(s.Blocked("10.0.0.1")) << "the window ends five minutes after the last failure";
  EXPECT_EQ(s.FailureOf("10.0.0.1")->n, 6) << "Blocked changes nothing";

  // The window has passed: the next failure starts again at 1.
  clock.Advance(1ns);
  // Now strictly past the window, at 25min + 1ns. What a failure at exactly 25 minutes would count
  // as is not checked here.
  s.Failed("10.0.0.1");
  EXPECT_EQ(s.FailureOf("10.0.0.1")->n, 1);
  EXPECT_FALSE(s.Blocked("10.0.0.1"));
}

TEST(SessionsTest, FailuresFurtherApartThanTheWindowNeverAddUp) {
  ManualClock clock;
  Sessions s(clock);
  for (int i = 0; i < 10; ++i) {
    s.Failed("a");
    clock.Advance(5min + 1s);
  }
  // The last failure is already 5min 1s old, yet its record can still be read: a passed window
  // alone does not delete it.
  EXPECT_EQ(s.FailureOf("a")->n, 1);
  EXPECT_FALSE(s.Blocked("a"));
}

TEST(SessionsTest, ASuccessClearsTheFailures) {
  ManualClock clock;
  Sessions s(clock);
  // Five is one short of a block. Without the clearing, the next failure from "a" would be the
  // sixth.
  for (int i = 0; i < 5; ++i) s.Failed("a");
  s.Failed("b");
  s.SignedIn("a", "alice", id(1));
  EXPECT_EQ(s.FailureOf("a"), std::nullopt);
  EXPECT_EQ(s.FailureOf("b")->n, 1) << "only the signing-in address is cleared";
  s.Failed("a");
  EXPECT_EQ(s.FailureOf("a")->n, 1);
}

// When "new" fails at 6 minutes, the old records are 6 minutes old and "recent" only 2. Since
// FailureOf also reports stale records, nullopt here means they were really removed.
TEST(SessionsTest, AFullTableDropsOnlyRecordsWhoseWindowHasPassed) {
  ManualClock clock;
  Sessions s(clock);
  for (size_t i = 0; i < kFailureSweepSize; ++i) s.Failed("old-" + std::to_string(i));
  clock.Advance(4min);
  s.Failed("recent");
  clock.Advance(2min);  // the old ones have passed, "recent" has not
  s.Failed("new");
  EXPECT_EQ(s.FailureOf("old-0"), std::nullopt);
  EXPECT_EQ(s.FailureOf("old-" + std::to_string(kFailureSweepSize - 1)), std::nullopt);
  EXPECT_EQ(s.FailureOf("recent")->n, 1);
  EXPECT_EQ(s.FailureOf("new")->n, 1);
}

TEST(SessionsTest, ManyThreadsAtOnce) {
  ManualClock clock;
  Sessions s(clock);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread has its own address, user and session ids, so its checks hold however the
    // threads interleave. The clock never moves, so nothing expires. The loop variable t is
    // captured by value because it changes while threads run.
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string sid = "t" + std::to_string(t) + "-" + std::to_string(i);
        s.Failed("addr-" + std::to_string(t));
        s.SignedIn("addr-" + std::to_string(t), "user" + std::to_string(t), sid);
        EXPECT_EQ(s.User(sid), "user" + std::to_string(t));
        // Ends the 100 even-numbered sessions one by one; EndUser after the loop removes the 100
        // odd ones.
        if (i % 2 == 0) s.End(sid);
        (void)s.Blocked("addr-" + std::to_string(t));
      }
      s.EndUser("user" + std::to_string(t));
    });
  }
  // Destroying a jthread joins it, so every thread has finished before the count is read.
  threads.clear();
  EXPECT_EQ(s.Count(), 0u);
}

}  // namespace
}  // namespace tw::web
