#include "manager/relay_rate.h"

#include <chrono>

#include <gtest/gtest.h>

namespace tw::manager {
namespace {

using std::chrono::milliseconds;

TEST(RelayRateTest, FiveLinesASecondPerTarget) {
  RelayRate rate;
  const Clock::Mono t0{std::chrono::hours(1)};
  for (int i = 0; i < kRelayLinesPerSecond; ++i) {
    EXPECT_TRUE(rate.Take("island", t0 + milliseconds(10 * i))) << i;
  }
  EXPECT_FALSE(rate.Take("island", t0 + milliseconds(900)));
  EXPECT_FALSE(rate.Take("island", t0 + milliseconds(999)));
  EXPECT_TRUE(rate.Take("scorched", t0 + milliseconds(999)));  // Each target has its own.
  // A second after the first line its place is free again, and only its.
  EXPECT_TRUE(rate.Take("island", t0 + milliseconds(1000)));
  EXPECT_FALSE(rate.Take("island", t0 + milliseconds(1005)));
  EXPECT_TRUE(rate.Take("island", t0 + milliseconds(1010)));

  auto dropped = rate.Dropped();
  EXPECT_EQ(dropped["island"], 3);
  EXPECT_EQ(dropped.count("scorched"), 0u);
}

}  // namespace
}  // namespace tw::manager
