/*
 * Checks that Eventually polls a condition until it holds or time runs out, given either a
 * duration or a steady_clock time point, and that it asks at least once even when no time is left.
 */
#include "support/eventually.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

TEST(EventuallyTest, AConditionThatHoldsAtOnceIsAskedOnce) {
  int asked = 0;
  EXPECT_TRUE(Eventually([&] { return ++asked > 0; }, 10s));
  EXPECT_EQ(asked, 1);
}

TEST(EventuallyTest, WaitsForAnotherThread) {
  std::atomic<bool> done{false};
  // The jthread joins at the end of the test, and `done` is declared first so that it outlives the
  // thread that writes it.
  std::jthread setter([&] {
    std::this_thread::sleep_for(20ms);
    done = true;
  });
  EXPECT_TRUE(Eventually([&] { return done.load(); }, 30s));
}

TEST(EventuallyTest, AConditionThatNeverHoldsEndsAtTheDeadline) {
  int asked = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30ms;
  EXPECT_FALSE(Eventually([&] { return ++asked < 0; }, deadline));
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
  // Asked again once the deadline was reached, not only before it.
  EXPECT_GE(asked, 2);
}

TEST(EventuallyTest, ADeadlineAlreadyPastStillAsksOnce) {
  int asked = 0;
  EXPECT_FALSE(Eventually([&] { return ++asked < 0; }, std::chrono::steady_clock::now() - 1s));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(Eventually([] { return true; }, 0s));
}

}  // namespace
}  // namespace tw::testing
