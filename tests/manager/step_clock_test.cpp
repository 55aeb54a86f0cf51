// The stepped clock that the watch-loop and plan tests step: Settle must
// not see the threads as settled while one of them is about to wake, or
// awake with work that a step or a stop started.

#include <chrono>
#include <latch>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "support/manager_fixture.h"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

// How long a Settle that must not succeed is given: the threads it waits
// for are held by the test, so no length would let it succeed.
constexpr auto kHeld = 200ms;
constexpr auto kFar = std::chrono::hours(24);

TEST(StepClockTest, AThreadWokenByTheClockCountsUntilItSleepsAgain) {
  StepClock clock;
  std::latch go(1);
  std::jthread early([&] {
    clock.SleepFor(1s, {});
    go.wait();
    clock.SleepFor(kFar, {});
  });
  std::jthread late([&] { clock.SleepFor(kFar, {}); });
  EXPECT_TRUE(clock.Settle(2));
  clock.Advance(1s);
  // `early` is awake and held: it does not count as asleep.
  EXPECT_FALSE(clock.Settle(2, kHeld));
  go.count_down();
  EXPECT_TRUE(clock.Settle(2));
  clock.Advance(kFar);
  EXPECT_TRUE(clock.Settle(0));
}

TEST(StepClockTest, ASleeperWhoseStopIsRaisedCountsAsDueAtOnce) {
  StepClock clock;
  std::stop_source wake;
  std::latch go(1);
  std::jthread sleeper([&] {
    clock.SleepFor(kFar, wake.get_token());
    go.wait();
    clock.SleepFor(kFar, {});
  });
  EXPECT_TRUE(clock.Settle(1));
  // Right after the stop, before the sleeper has had a chance to run, it
  // must not look settled; once it has woken it is held, awake.
  wake.request_stop();
  EXPECT_FALSE(clock.Settle(1, kHeld));
  go.count_down();
  EXPECT_TRUE(clock.Settle(1));
  clock.Advance(kFar);
  EXPECT_TRUE(clock.Settle(0));
}

}  // namespace
}  // namespace tw::testing
