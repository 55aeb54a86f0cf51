#include "manager/restart_plan.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::manager {
namespace {

using namespace std::chrono_literals;

TEST(CountdownTest, AnnouncementAndWarnings) {
  struct Case {
    Nanos remaining;
    bool announce_now;
    std::vector<Nanos> warnings;
  };
  const Case cases[] = {
      {0s, false, {}},
      {10s, false, {}},
      {12s, false, {}},
      // The 10-second warning needs more than 15 seconds: it must fall more
      // than 5 seconds after the start.
      {15s, true, {}},
      {15s + 1ns, true, {10s}},
      {20s, true, {10s}},
      {35s, true, {10s}},
      {35s + 1ns, true, {30s, 10s}},
      {10min, true, {5min, 2min, 1min, 30s, 10s}},
      {10min + 5s, true, {5min, 2min, 1min, 30s, 10s}},
      {10min + 6s, true, {10min, 5min, 2min, 1min, 30s, 10s}},
      {1h, true, {30min, 15min, 10min, 5min, 2min, 1min, 30s, 10s}},
      {24h, true, {30min, 15min, 10min, 5min, 2min, 1min, 30s, 10s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remaining.count());
    const Countdown got = CountdownFor(c.remaining);
    EXPECT_EQ(got.announce_now, c.announce_now);
    EXPECT_EQ(got.warnings, c.warnings);
  }
}

TEST(PlanTextTest, WordsAndMessages) {
  struct Case {
    RestartPlan plan;
    Nanos delay;
    std::string scheduled;
    std::string announcement;
    std::string saving;
  };
  const Case cases[] = {
      {{.stop = false}, 10min, "Scheduled restart in 10 minutes", "Server restarting in 10 minutes.",
       "Saving and restarting now"},
      {{.stop = true}, 10min, "Scheduled shutdown in 10 minutes",
       "Server shutting down in 10 minutes.", "Saving and shutting down now"},
      {{.reason = "Patch 42"}, 1h, "Scheduled restart in 1 hour (Patch 42)",
       "Server restarting in 1 hour. Patch 42", "Saving and restarting now"},
      {{.reason = "mods", .stop = true}, 30s, "Scheduled shutdown in 30 seconds (mods)",
       "Server shutting down in 30 seconds. mods", "Saving and shutting down now"},
      // Durations are spoken in whole seconds, rounded.
      {{}, 0s, "Scheduled restart in 0 seconds", "Server restarting in 0 seconds.",
       "Saving and restarting now"},
      {{}, 90s + 400ms, "Scheduled restart in 1 minute", "Server restarting in 1 minute.",
       "Saving and restarting now"},
      {{}, 24h, "Scheduled restart in 24 hours", "Server restarting in 24 hours.",
       "Saving and restarting now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheduled);
    EXPECT_EQ(ScheduledMessage(c.plan, c.delay), c.scheduled);
    EXPECT_EQ(AnnouncementText(c.plan, c.delay), c.announcement);
    EXPECT_EQ(SavingMessage(c.plan), c.saving);
  }
}

TEST(PlanTextTest, JsonForm) {
  const RestartPlan plan{.at = WallTime(std::chrono::seconds(1'700'000'600)),
                         .by = "alice",
                         .reason = "",
                         .stop = true};
  const std::string text = json::Marshal(plan);
  EXPECT_EQ(text.find("\"reason\""), std::string::npos) << text;
  EXPECT_EQ(text.rfind("{\"at\":\"", 0), 0u) << text;
  EXPECT_NE(text.find(R"(,"by":"alice","stop":true})"), std::string::npos) << text;
  RestartPlan back;
  ASSERT_TRUE(json::Unmarshal(text, back).ok());
  EXPECT_EQ(back, plan);
}

}  // namespace
}  // namespace tw::manager
