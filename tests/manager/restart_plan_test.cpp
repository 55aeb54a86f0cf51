// Restart and shutdown plans: the countdown schedule and texts as pure
// functions, then whole plans against the simulated ARK server on a stepped
// clock (minutes of countdown take milliseconds), with and without the watch
// loop running beside them.

#include "manager/restart_plan.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/platform/local_time.h"
#include "fakeark/fakeark.h"
#include "manager/event.h"
#include "manager/health.h"
#include "manager/instance.h"
#include "support/eventually.h"
#include "support/players.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using fakeark::Reply;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Rig;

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
      {{.stop = false},
       10min,
       "Scheduled restart in 10 minutes",
       "Server restarting in 10 minutes.",
       "Saving and restarting now"},
      {{.stop = true},
       10min,
       "Scheduled shutdown in 10 minutes",
       "Server shutting down in 10 minutes.",
       "Saving and shutting down now"},
      {{.reason = "Patch 42"},
       1h,
       "Scheduled restart in 1 hour (Patch 42)",
       "Server restarting in 1 hour. Patch 42",
       "Saving and restarting now"},
      {{.reason = "mods", .stop = true},
       30s,
       "Scheduled shutdown in 30 seconds (mods)",
       "Server shutting down in 30 seconds. mods",
       "Saving and shutting down now"},
      // Durations are spoken in whole seconds, rounded.
      {{},
       0s,
       "Scheduled restart in 0 seconds",
       "Server restarting in 0 seconds.",
       "Saving and restarting now"},
      {{},
       90s + 400ms,
       "Scheduled restart in 1 minute",
       "Server restarting in 1 minute.",
       "Saving and restarting now"},
      {{},
       24h,
       "Scheduled restart in 24 hours",
       "Server restarting in 24 hours.",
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

// "type: message by actor" of the server's events, oldest first.
std::vector<std::string> briefsWithActors(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    std::string b = e.type + ": " + e.message;
    if (!e.actor.empty()) b += " by " + e.actor;
    out.push_back(std::move(b));
  }
  return out;
}

// A command with the time since the plan started at which it arrived.
std::string at(Nanos t, std::string_view command) {
  return fmt::format("{}ms {}", std::chrono::duration_cast<std::chrono::milliseconds>(t).count(),
                     command);
}

// Makes DoExit answer without taking the simulated server down, and every
// later player-list request fail: a server that went away, but whose port
// stays bound (a stopped server's port could be taken by another test's
// server meanwhile, which would answer the polls). Use only before a poll
// that should fail.
void playExit(fakeark::Server& ark) {
  ark.ScriptCommand("DoExit", Reply().Echo(fakeark::kTypeResponse, "Exiting..."));
  ark.ScriptCommand("ListPlayers", Reply().Close());
}

// One game server with a stepped clock, stepped in small increments while
// the commands it receives are written down with the time they arrived.
class PlanRig {
 public:
  // Starts the simulated server; `loop` starts the watch loop too (its first
  // poll done), otherwise the instance only carries out what a test asks.
  // With `query`, the simulated game answers the server information query
  // too, and the settings name its query port.
  void Init(bool loop, config::Server settings = {}, bool query = false) {
    fakeark::Options options = Rig::PrivateArkOptions();
    if (query) options.query_port = 0;
    ASSERT_NO_FATAL_FAILURE(r.Init(options));
    config::Server s = r.Settings();
    s.password = options.password;
    s.start_command = settings.start_command;
    s.auto_start = settings.auto_start;
    s.auto_start_sec = settings.auto_start_sec;
    if (loop) {
      ASSERT_NO_FATAL_FAILURE(r.Launch(s));
    } else {
      r.Make(s);
    }
    start_ = r.clock.Monotonic();
    looping_ = loop ? 1 : 0;
  }

  // Waits until the loop and `tasks` task threads sleep, then notes the
  // commands that arrived.
  void Settle(int tasks) {
    ASSERT_TRUE(r.clock.Settle(looping_ + tasks)) << "not settled at " << at(Elapsed(), "");
    Collect();
  }

  // Steps the clock by `step` until `until` after the start, waiting after
  // each step until the loop and `tasks` task threads sleep again.
  void StepTo(Nanos until, int tasks, Nanos step = 1s) {
    while (Elapsed() + step <= until) {
      r.clock.Advance(step);
      ASSERT_NO_FATAL_FAILURE(Settle(tasks));
    }
  }

  Nanos Elapsed() const { return r.clock.Monotonic() - start_; }

  // Waits, bounded, until `done()` holds, then notes the commands. For the
  // last steps of a task, which ends instead of sleeping again.
  template <typename F>
  void Await(F done) {
    ASSERT_TRUE(testing::Eventually(done, testing::kSettleTimeout))
        << "never happened, at " << at(Elapsed(), "");
    Collect();
  }
  void AwaitPlanEnd() {
    Await([this] { return !r.State().restart.has_value(); });
  }
  bool HasEvent(const std::string& brief) const {
    const std::vector<std::string> all = briefsWithActors(r.Events());
    return std::find(all.begin(), all.end(), brief) != all.end();
  }

  // After the instance was stopped: no loop sleeps any more.
  void LoopStopped() { looping_ = 0; }

  // The commands noted so far, other than the watch loop's own polls of the
  // player list and the chat.
  const std::vector<std::string>& Log() const { return log_; }

  void Collect() {
    const std::vector<std::string> commands = r.ark->Commands();
    for (; seen_ < commands.size(); ++seen_) {
      if (commands[seen_] == "ListPlayers" || commands[seen_] == "GetChat") continue;
      log_.push_back(at(Elapsed(), commands[seen_]));
    }
  }

  Rig r;

 private:
  Clock::Mono start_{};
  int looping_ = 0;
  size_t seen_ = 0;
  std::vector<std::string> log_;
};

TEST(PlanRunTest, CountdownSaveAndExit) {
  struct Case {
    std::string label;
    Nanos delay;
    std::string reason;
    bool shutdown;
    std::string scheduled;
    std::vector<std::string> log;
    std::string saving;
  };
  const Case cases[] = {
      {"ten-minute restart",
       10min,
       "",
       false,
       "Scheduled restart in 10 minutes",
       {at(0s, "Broadcast Server restarting in 10 minutes."),
        at(300s, "Broadcast Server restarting in 5 minutes."),
        at(480s, "Broadcast Server restarting in 2 minutes."),
        at(540s, "Broadcast Server restarting in 1 minute."),
        at(570s, "Broadcast Server restarting in 30 seconds."),
        at(590s, "Broadcast Server restarting in 10 seconds."), at(600s, "SaveWorld"),
        at(602s, "DoExit")},
       "Saving and restarting now"},
      {"twenty seconds",
       20s,
       "",
       false,
       "Scheduled restart in 20 seconds",
       {at(0s, "Broadcast Server restarting in 20 seconds."),
        at(10s, "Broadcast Server restarting in 10 seconds."), at(20s, "SaveWorld"),
        at(22s, "DoExit")},
       "Saving and restarting now"},
      {"twelve seconds",
       12s,
       "",
       false,
       "Scheduled restart in 12 seconds",
       {at(12s, "SaveWorld"), at(14s, "DoExit")},
       "Saving and restarting now"},
      {"at once",
       0s,
       "",
       false,
       "Scheduled restart in 0 seconds",
       {at(0s, "SaveWorld"), at(2s, "DoExit")},
       "Saving and restarting now"},
      {"shutdown with a reason",
       35s,
       "  Patch \"42\"\n",
       true,
       "Scheduled shutdown in 35 seconds (Patch '42')",
       {at(0s, "Broadcast Server shutting down in 35 seconds. Patch '42'"),
        at(25s, "Broadcast Server shutting down in 10 seconds. Patch '42'"), at(35s, "SaveWorld"),
        at(37s, "DoExit")},
       "Saving and shutting down now"},
      {"two minutes and a reason",
       2min,
       "Patch 42",
       false,
       "Scheduled restart in 2 minutes (Patch 42)",
       {at(0s, "Broadcast Server restarting in 2 minutes. Patch 42"),
        at(60s, "Broadcast Server restarting in 1 minute. Patch 42"),
        at(90s, "Broadcast Server restarting in 30 seconds. Patch 42"),
        at(110s, "Broadcast Server restarting in 10 seconds. Patch 42"), at(120s, "SaveWorld"),
        at(122s, "DoExit")},
       "Saving and restarting now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(false));
    const WallTime t0 = p.r.clock.Now();
    ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", c.delay, c.reason, c.shutdown).ok());
    const std::string cleaned = ark::Clean(c.reason);
    EXPECT_EQ(
        p.r.State().restart,
        (RestartPlan{.at = t0 + c.delay, .by = "alice", .reason = cleaned, .stop = c.shutdown}));
    // A plan due at once may already be saving: the scheduling comes first.
    ASSERT_FALSE(p.r.Events().empty());
    EXPECT_EQ(briefsWithActors(p.r.Events()).front(), "restart: " + c.scheduled + " by alice");

    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(c.delay + kSavePause - 1s, 1));
    // The plan's moment has passed: the state still shows it until it is
    // carried out, and it is gone once the server was told to exit.
    EXPECT_TRUE(p.r.State().restart.has_value());
    ASSERT_NO_FATAL_FAILURE(p.StepTo(c.delay + kSavePause, 0));
    ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
    EXPECT_EQ(p.Log(), c.log);
    EXPECT_THAT(briefsWithActors(p.r.Events()), ElementsAre("restart: " + c.scheduled + " by alice",
                                                            "restart: " + c.saving + " by alice"));
    const State st = p.r.State();
    EXPECT_EQ(st.restart, std::nullopt);
    EXPECT_EQ(st.held, c.shutdown);
    EXPECT_TRUE(p.r.ark->WaitDown(testing::kSettleTimeout));
  }
}

TEST(PlanRunTest, DelayBounds) {
  struct Case {
    Nanos delay;
    std::string error;
    std::string announcement;
  };
  const Case cases[] = {
      {0s, "", ""},
      {24h, "", "Broadcast Server restarting in 24 hours."},
      {24h - 1ns, "", "Broadcast Server restarting in 24 hours."},
      {24h + 1s, "the delay must be between 0 and 24 hours", ""},
      {24h + 1ns, "the delay must be between 0 and 24 hours", ""},
      {-1s, "the delay must be between 0 and 24 hours", ""},
      {-1ns, "the delay must be between 0 and 24 hours", ""},
      {Nanos::max(), "the delay must be between 0 and 24 hours", ""},
      {Nanos::min(), "the delay must be between 0 and 24 hours", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay.count());
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(false));
    const Status st = p.r.inst->ScheduleRestart("alice", c.delay, "", false);
    EXPECT_EQ(st.message(), c.error);
    if (!c.error.empty()) {
      EXPECT_EQ(p.r.State().restart, std::nullopt);
      EXPECT_THAT(p.r.Events(), IsEmpty());
      EXPECT_TRUE(p.r.ark->Commands().empty());
      continue;
    }
    ASSERT_TRUE(p.r.State().restart.has_value());
    EXPECT_EQ(p.r.State().restart->at, p.r.clock.Now() + c.delay);
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    if (!c.announcement.empty()) {
      EXPECT_THAT(p.Log(), ElementsAre(at(0s, c.announcement)));
    }
  }
}

TEST(PlanRunTest, OnePendingPlanOfEitherKind) {
  struct Case {
    bool first_shutdown;
    bool second_shutdown;
  };
  const Case cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} then {}", c.first_shutdown, c.second_shutdown));
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(false));
    ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 10min, "first", c.first_shutdown).ok());
    const std::optional<RestartPlan> first = p.r.State().restart;
    p.r.clock.Advance(1min);
    const Status st = p.r.inst->ScheduleRestart("bob", 1min, "second", c.second_shutdown);
    EXPECT_EQ(st.message(), "a restart is already scheduled; cancel it first");
    EXPECT_EQ(p.r.State().restart, first);
    EXPECT_EQ(p.r.Events().size(), 1u);
    // The refused plan has no task: only the first plan's one sleeps.
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  }
}

TEST(PlanRunTest, CancelBeforeTheMoment) {
  struct Case {
    bool shutdown;
  };
  for (const Case& c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.shutdown);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(false, {.start_command = "true"}));
    ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 10min, "", c.shutdown).ok());
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(7min, 1));

    ASSERT_TRUE(p.r.inst->CancelRestart("bob").ok());
    EXPECT_EQ(p.r.State().restart, std::nullopt);
    ASSERT_EQ(p.r.Events().size(), 2u);
    const Event cancelled = p.r.Events()[1];
    EXPECT_EQ(cancelled.type, kEventRestart);
    EXPECT_EQ(cancelled.actor, "bob");
    EXPECT_EQ(cancelled.message, "Scheduled restart cancelled");
    EXPECT_EQ(cancelled.server, testing::kRigServerId);
    // The plan's task ends at once; the notice goes out from a task of its own.
    ASSERT_NO_FATAL_FAILURE(p.Settle(0));
    EXPECT_EQ(p.r.AwaitCommand("Broadcast The"), "Broadcast The scheduled restart was cancelled.");
    p.Collect();
    ASSERT_NO_FATAL_FAILURE(p.StepTo(20min, 0, 30s));
    const std::string verb = c.shutdown ? "shutting down" : "restarting";
    EXPECT_EQ(p.Log(), (std::vector<std::string>{
                           at(0s, "Broadcast Server " + verb + " in 10 minutes."),
                           at(5min, "Broadcast Server " + verb + " in 5 minutes."),
                           at(7min, "Broadcast The scheduled restart was cancelled."),
                       }));
    EXPECT_FALSE(p.r.State().held);
    EXPECT_EQ(p.r.Events().size(), 2u);

    EXPECT_EQ(p.r.inst->CancelRestart("bob").message(), "no restart is scheduled");
    EXPECT_EQ(p.r.Events().size(), 2u);
  }
}

TEST(PlanRunTest, ACancelOnceTheSaveHasBegunIsRefused) {
  struct Case {
    bool shutdown;
  };
  for (const Case& c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.shutdown);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(false, {.start_command = "echo started"}));
    // A slow save: the cancel comes while the server is still saving.
    p.r.ark->ScriptCommand("SaveWorld",
                           Reply().Pause(500ms).Echo(fakeark::kTypeResponse, "World Saved"));
    ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 0s, "", c.shutdown).ok());
    ASSERT_EQ(p.r.AwaitCommand("SaveWorld"), "SaveWorld");
    const std::optional<RestartPlan> plan = p.r.State().restart;
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(p.r.inst->CancelRestart("bob").message(), "the restart is already under way");
    EXPECT_EQ(p.r.State().restart, plan);
    // Between the save and the exit, refused alike.
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    EXPECT_EQ(p.r.inst->CancelRestart("bob").message(), "the restart is already under way");
    ASSERT_NO_FATAL_FAILURE(p.StepTo(1s, 1));
    const std::string word = c.shutdown ? "shutdown" : "restart";
    const std::string verb = c.shutdown ? "shutting down" : "restarting";
    std::vector<std::string> events = {"restart: Scheduled " + word + " in 0 seconds by alice",
                                       "restart: Saving and " + verb + " now by alice"};
    if (c.shutdown) {
      ASSERT_NO_FATAL_FAILURE(p.StepTo(2s, 0));
      ASSERT_NO_FATAL_FAILURE(p.Await([&] { return p.r.State().held; }));
    } else {
      // And while the plan watches the server go down; then it starts it.
      ASSERT_NO_FATAL_FAILURE(p.StepTo(2s, 1));
      EXPECT_EQ(p.r.inst->CancelRestart("bob").message(), "the restart is already under way");
      EXPECT_EQ(p.r.State().restart, plan);
      ASSERT_NO_FATAL_FAILURE(p.StepTo(2s + kOfflineLook + kStartPause - 1s, 1));
      ASSERT_NO_FATAL_FAILURE(p.StepTo(2s + kOfflineLook + kStartPause, 0));
      events.push_back("start: Ran the start command by alice");
    }
    ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
    ASSERT_NO_FATAL_FAILURE(p.StepTo(5min, 0, 5s));
    EXPECT_EQ(p.Log(), (std::vector<std::string>{at(0s, "SaveWorld"), at(2s, "DoExit")}));
    EXPECT_EQ(briefsWithActors(p.r.Events()), events);
    EXPECT_EQ(p.r.State().held, c.shutdown);
    EXPECT_EQ(p.r.State().restart, std::nullopt);
    EXPECT_EQ(p.r.inst->CancelRestart("bob").message(), "no restart is scheduled");
  }
}

TEST(PlanRunTest, CancelAndRescheduleAtOnce) {
  PlanRig p;
  ASSERT_NO_FATAL_FAILURE(p.Init(false));
  ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 10min, "", false).ok());
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  // Each old task wakes to its cancellation while the next plan is made:
  // whichever comes first, it must leave the new plan alone.
  const std::string names[] = {"bob", "cara", "dan", "eve", "fay", "gus", "hal", "ivy"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(p.r.inst->CancelRestart("mod").ok());
    ASSERT_TRUE(p.r.inst->ScheduleRestart(name, 1min, "", true).ok());
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    const std::optional<RestartPlan> plan = p.r.State().restart;
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->by, name);
    EXPECT_TRUE(plan->stop);
  }
  // The cancellation notices go out from tasks of their own, in any order;
  // they must have reached the server before the last plan takes it down.
  const std::string notice = "Broadcast The scheduled restart was cancelled.";
  ASSERT_NO_FATAL_FAILURE(p.Await([&] { return p.r.Commands(notice).size() == std::size(names); }))
      << ::testing::PrintToString(p.r.ark->Commands());
  // Only the last plan is carried out, by its own task alone.
  ASSERT_NO_FATAL_FAILURE(p.StepTo(1min + kSavePause - 1s, 1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(1min + kSavePause, 0));
  ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
  const std::vector<std::string> commands = p.r.ark->Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "SaveWorld"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "DoExit"), 1);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), notice), std::size(names));
  EXPECT_EQ(p.r.State().restart, std::nullopt);
  EXPECT_TRUE(p.r.State().held);
  EXPECT_EQ(briefsWithActors(p.r.Events()).back(), "restart: Saving and shutting down now by ivy");
}

// The server answers the exit but the loop never sees it go down. If it
// still answers when the start is due, a start would run a second copy.
TEST(PlanRunTest, ARestartStartsNoSecondCopyOfAServerThatIgnoredDoExit) {
  struct Case {
    std::string label;
    bool quiet_before_the_start;  // Stops answering 5 s before the start is due.
    std::string last_event;
  };
  const Case cases[] = {
      {"still answering", false,
       "error: Server did not stop after DoExit; not starting another copy by alice"},
      {"gone quiet too late for the loop to see", true, "start: Ran the start command by alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(true, {.start_command = "echo started"}));
    p.r.ark->ScriptCommand("DoExit", Reply().Echo(fakeark::kTypeResponse, "Exiting..."));
    ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 0s, "", false).ok());
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    const Nanos start_due = 2s + kOfflineWatch + kStartPause;
    ASSERT_NO_FATAL_FAILURE(p.StepTo(start_due - 5s, 1));
    // The poll at 180 s was answered; the next one comes after the start.
    if (c.quiet_before_the_start) p.r.ark->ScriptCommand("ListPlayers", Reply().Close());
    ASSERT_NO_FATAL_FAILURE(p.StepTo(start_due - 1s, 1));
    EXPECT_THAT(p.Log(), ElementsAre(at(0s, "SaveWorld"), at(2s, "DoExit")));
    EXPECT_TRUE(p.r.State().online);
    EXPECT_TRUE(p.r.State().restart.has_value());
    EXPECT_THAT(briefsWithActors(p.r.Events()),
                ElementsAre("restart: Scheduled restart in 0 seconds by alice",
                            "restart: Saving and restarting now by alice"));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(start_due, 0));
    ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
    EXPECT_THAT(briefsWithActors(p.r.Events()),
                ElementsAre("restart: Scheduled restart in 0 seconds by alice",
                            "restart: Saving and restarting now by alice", c.last_event));
    EXPECT_EQ(p.r.State().restart, std::nullopt);
    EXPECT_FALSE(p.r.State().held);
  }
}

// After DoExit the console goes quiet, but a game that still answers its
// query still runs: the plan neither counts it as stopped nor starts it.
TEST(PlanRunTest, ARestartStartsNoSecondCopyOfAGameThatStillAnswersTheQuery) {
  struct Case {
    std::string label;
    bool query_quiet_too;
    Nanos start_due;
    std::string last_event;
  };
  // The exit comes at 7.5 s, off the poll period.
  const Case cases[] = {
      {"query still answering", false, 7500ms + kOfflineWatch + kStartPause,
       "error: Server did not stop after DoExit; not starting another copy by alice"},
      // The polls at 10 s and 20 s fail; the plan sees the server down at
      // 20.5 s and starts it 5 seconds later.
      {"query quiet as well", true, 25500ms, "start: Ran the start command by alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(true, {.start_command = "echo started"}, true));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(5500ms, 0, 5500ms));
    playExit(*p.r.ark);
    if (c.query_quiet_too) {
      p.r.ark->ScriptQuery(std::vector<fakeark::QueryAnswer>(100, std::string("garbage")));
    }
    ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 0s, "", false).ok());
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(c.start_due - 500ms, 1, 500ms));
    EXPECT_FALSE(p.r.State().online);
    EXPECT_EQ(p.r.State().health, c.query_quiet_too ? Health::kDown : Health::kRconDown);
    EXPECT_TRUE(p.r.State().restart.has_value());
    EXPECT_THAT(briefsWithActors(p.r.Events()), Not(Contains(c.last_event)));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(c.start_due, 0, 500ms));
    ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
    EXPECT_EQ(briefsWithActors(p.r.Events()).back(), c.last_event);
    EXPECT_EQ(p.r.Commands("DoExit").size(), 1u) << "nothing else was tried";
    if (!c.query_quiet_too) {
      EXPECT_THAT(briefsWithActors(p.r.Events()),
                  Not(Contains("start: Ran the start command by alice")));
    }
  }
}

TEST(PlanRunTest, ARestartStartsTheServerFiveSecondsAfterItWentOffline) {
  PlanRig p;
  ASSERT_NO_FATAL_FAILURE(p.Init(true, {.start_command = "echo started"}));
  // Half a second off the poll period, so that the plan's looks at the state
  // never coincide with a poll.
  ASSERT_NO_FATAL_FAILURE(p.StepTo(5500ms, 0, 5500ms));
  playExit(*p.r.ark);
  ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 0s, "", false).ok());
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  // Exit at 7.5 s; the polls at 10 s and 20 s fail, and the second takes the
  // server offline; the plan sees it at 20.5 s and starts it at 25.5 s.
  ASSERT_NO_FATAL_FAILURE(p.StepTo(25s, 1, 500ms));
  EXPECT_FALSE(p.r.State().online);
  EXPECT_THAT(p.Log(), ElementsAre(at(5500ms, "SaveWorld"), at(7500ms, "DoExit")));
  EXPECT_THAT(briefsWithActors(p.r.Events()),
              Not(Contains("start: Ran the start command by alice")));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(25500ms, 0, 500ms));
  ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
  EXPECT_THAT(briefsWithActors(p.r.Events()), Contains("start: Ran the start command by alice"));
}

TEST(PlanRunTest, ARestartWithoutAStartCommandLeavesTheServerDown) {
  PlanRig p;
  ASSERT_NO_FATAL_FAILURE(p.Init(true));
  playExit(*p.r.ark);
  ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 0s, "", false).ok());
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(1s, 1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(2s, 0));
  ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
  ASSERT_NO_FATAL_FAILURE(p.StepTo(10min, 0, 10s));
  EXPECT_FALSE(p.r.State().online);
  EXPECT_FALSE(p.r.State().held);
  for (const Event& e : p.r.Events()) EXPECT_NE(e.type, kEventStart) << e.message;
}

TEST(PlanRunTest, StoppingTheInstanceEndsThePlanAtItsNextWait) {
  struct Case {
    std::string label;
    Nanos delay;
    Nanos run_for;  // How long the plan runs before the stop.
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"in the countdown", 10min, 1min, {at(0s, "Broadcast Server restarting in 10 minutes.")}},
      {"between save and exit", 0s, 1s, {at(0s, "SaveWorld")}},
      {"watching for the server to go down", 0s, 100s, {at(0s, "SaveWorld"), at(2s, "DoExit")}},
      {"before the start", 0s, 184s, {at(0s, "SaveWorld"), at(2s, "DoExit")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(true, {.start_command = "echo started"}));
    p.r.ark->ScriptCommand("DoExit", Reply().Echo(fakeark::kTypeResponse, "Exiting..."));
    ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", c.delay, "", false).ok());
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(c.run_for, 1));
    p.r.inst->Stop();
    p.LoopStopped();
    // Nothing sleeps any more, and nothing more reaches the server.
    ASSERT_NO_FATAL_FAILURE(p.Settle(0));
    p.r.clock.Advance(1h);
    p.Collect();
    EXPECT_EQ(p.Log(), c.log);
    for (const Event& e : p.r.Events()) EXPECT_NE(e.type, kEventStart) << e.message;
  }
}

TEST(PlanRunTest, StoppingTheInstanceKillsARunningStartCommand) {
  PlanRig p;
  const std::string marker =
      ::testing::TempDir() + "/tw-plan-start-" + std::to_string(::getpid()) + ".running";
  std::filesystem::remove(marker);
  ASSERT_NO_FATAL_FAILURE(p.Init(true, {.start_command = "touch '" + marker + "'; sleep 60"}));
  // As in the test above: the server goes away at 7.5 s, the loop sees it
  // offline at 20 s and the start is due at 25.5 s.
  ASSERT_NO_FATAL_FAILURE(p.StepTo(5500ms, 0, 5500ms));
  playExit(*p.r.ark);
  ASSERT_TRUE(p.r.inst->ScheduleRestart("alice", 0s, "", false).ok());
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(25s, 1, 500ms));
  // The step that makes the start due: the plan task runs the command now.
  p.r.clock.Advance(500ms);
  ASSERT_TRUE(testing::Eventually([&] { return std::filesystem::exists(marker); },
                                  testing::kSettleTimeout));
  const auto stop_began = std::chrono::steady_clock::now();
  p.r.inst->Stop();
  // Well within the command's own minute: the stop killed it.
  EXPECT_LT(std::chrono::steady_clock::now() - stop_began, 30s);
  std::filesystem::remove(marker);
  EXPECT_THAT(briefsWithActors(p.r.Events()),
              Contains("error: Start command failed: signal: killed  by alice"));
}

// ---- Plans that wait for an empty server.

using testing::kAlice;
using testing::kBob;

// "14:30": the hour and minute of `t` on the local clock.
std::string hhmm(WallTime t) {
  const std::time_t secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  platform::CalendarFields local;
  EXPECT_TRUE(platform::LocalFields(secs, local));
  return fmt::format("{:02d}:{:02d}", local.hour, local.minute);
}

TEST(WhenEmptyTextTest, MessagesAndWhisper) {
  const WallTime latest = WallTime(std::chrono::seconds(1'700'003'600));
  const std::string t = hhmm(latest);
  const RestartPlan restart{.at = latest + 5min, .by = "ann", .when_empty = true, .latest = latest};
  RestartPlan shutdown = restart;
  shutdown.stop = true;
  shutdown.reason = "Patch 42";
  EXPECT_EQ(WhenEmptyScheduledMessage(restart),
            "Restart scheduled for when the server is empty (at the latest " + t + ")");
  EXPECT_EQ(WhenEmptyScheduledMessage(shutdown),
            "Shutdown scheduled for when the server is empty (at the latest " + t + ") (Patch 42)");
  EXPECT_EQ(EmptyNowMessage(restart), "Server is empty; restarting now");
  EXPECT_EQ(EmptyNowMessage(shutdown), "Server is empty; shutting down now");
  EXPECT_EQ(WhenEmptyWhisper(restart),
            "This server restarts when it is empty, at the latest at " + t);
  EXPECT_EQ(WhenEmptyWhisper(shutdown),
            "This server shuts down when it is empty, at the latest at " + t);
  EXPECT_EQ(StillOnlineMessage(3, latest, 5min),
            "Still 3 players online at " + t + "; starting the 5-minute countdown");
  EXPECT_EQ(StillOnlineMessage(1, latest, 90s),
            "Still 1 player online at " + t + "; starting the 1.5-minute countdown");

  // The view's keys: when_empty and latest after the older ones, left out
  // for a plan that does not wait.
  const std::string text = json::Marshal(restart);
  EXPECT_NE(text.find(R"("stop":false,"when_empty":true,"latest":")" + FormatRFC3339(latest)),
            std::string::npos)
      << text;
  RestartPlan back;
  ASSERT_TRUE(json::Unmarshal(text, back).ok());
  EXPECT_EQ(back, restart);
  EXPECT_EQ(json::Marshal(RestartPlan{.at = latest, .by = "ann"}).find("when_empty"),
            std::string::npos);
}

TEST(WhenEmptyTest, TheWaitIsOneMinuteTo1440AndOnlyWithWhenEmpty) {
  struct Case {
    Action action;
    std::string error;
  };
  const Case cases[] = {
      {{.name = "restart", .when_empty = true, .latest = 1}, ""},
      {{.name = "stop", .when_empty = true, .latest = 1440}, ""},
      {{.name = "restart", .when_empty = true, .latest = 0},
       "latest must be between 1 and 1440 minutes"},
      {{.name = "restart", .when_empty = true, .latest = 0.5},
       "latest must be between 1 and 1440 minutes"},
      {{.name = "stop", .when_empty = true, .latest = 1440.5},
       "latest must be between 1 and 1440 minutes"},
      {{.name = "restart", .when_empty = true, .latest = -3},
       "latest must be between 1 and 1440 minutes"},
      {{.name = "restart", .latest = 30}, "latest needs when_empty"},
      // The countdown keeps its own bounds.
      {{.name = "restart", .minutes = 1441, .when_empty = true, .latest = 30},
       "the delay must be between 0 and 24 hours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::Marshal(c.action));
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(false));
    ActionOutcome out = p.r.inst->PerformOutcome("alice", c.action);
    EXPECT_EQ(out.status.message(), c.error);
    EXPECT_EQ(p.r.State().restart.has_value(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_THAT(p.r.Events(), IsEmpty());
    }
  }
}

TEST(WhenEmptyTest, AnEmptyServerIsSavedAndExitedAtOnceWithoutACountdown) {
  struct Case {
    bool shutdown;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {false,
       {"restart: Restart scheduled for when the server is empty (at the latest {}) by alice",
        "restart: Server is empty; restarting now by alice",
        "start: Ran the start command by alice"}},
      {true,
       {"restart: Shutdown scheduled for when the server is empty (at the latest {}) by alice",
        "restart: Server is empty; shutting down now by alice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shutdown);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(true, {.start_command = "echo started"}));
    // Off the poll period, as in the restarts above: the exit comes at 7.5 s.
    ASSERT_NO_FATAL_FAILURE(p.StepTo(5500ms, 0, 5500ms));
    playExit(*p.r.ark);
    const std::string latest = hhmm(p.r.clock.Now() + 30min);
    const Action action{
        .name = c.shutdown ? "stop" : "restart", .minutes = 5, .when_empty = true, .latest = 30};
    ASSERT_TRUE(p.r.inst->PerformOutcome("alice", action).status.ok());
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    if (c.shutdown) {
      // The plan sleeps through the pause after the save and ends with the exit.
      ASSERT_NO_FATAL_FAILURE(p.StepTo(7000ms, 1, 500ms));
      ASSERT_NO_FATAL_FAILURE(p.StepTo(7500ms, 0, 500ms));
    } else {
      // Down from the poll at 20 s; started 5 seconds after the plan saw it.
      ASSERT_NO_FATAL_FAILURE(p.StepTo(25s, 1, 500ms));
      ASSERT_NO_FATAL_FAILURE(p.StepTo(25500ms, 0, 500ms));
    }
    ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
    EXPECT_THAT(p.Log(), ElementsAre(at(5500ms, "SaveWorld"), at(7500ms, "DoExit")));
    std::vector<std::string> events;
    for (const std::string& e : c.events) events.push_back(fmt::format(fmt::runtime(e), latest));
    std::vector<std::string> got;
    for (const std::string& b : briefsWithActors(p.r.Events())) {
      if (b.starts_with("restart: ") || b.starts_with("start: ")) got.push_back(b);
    }
    EXPECT_EQ(got, events);
    EXPECT_EQ(p.r.State().held, c.shutdown);
  }
}

TEST(WhenEmptyTest, PlayersLeavingAfterThreeMinutesGetTheRestartWithinOnePoll) {
  PlanRig p;
  ASSERT_NO_FATAL_FAILURE(p.Init(true));
  // The server answers the exit and stays up; without a start command the
  // plan ends there.
  p.r.ark->ScriptCommand("DoExit", Reply().Echo(fakeark::kTypeResponse, "Exiting..."));
  p.r.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(p.StepTo(10s, 0, 10s));
  ASSERT_TRUE(
      p.r.inst->ScheduleRestart("alice", 5min, "", false, {.on = true, .latest = 30min}).ok());
  const WallTime latest = p.r.clock.Now() + 30min;
  ASSERT_EQ(
      p.r.State().restart,
      (RestartPlan{.at = latest + 5min, .by = "alice", .when_empty = true, .latest = latest}));
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  // Bob joins while the plan waits: one whisper, however many polls list him.
  ASSERT_NO_FATAL_FAILURE(p.StepTo(60s, 1));
  p.r.ark->AddPlayer("Bob", kBob);
  ASSERT_NO_FATAL_FAILURE(p.StepTo(180s, 1));
  EXPECT_TRUE(p.r.State().restart.has_value());
  const std::string whisper =
      fmt::format("ServerChatTo \"{}\" This server restarts when it is empty, at the latest at {}",
                  kBob, hhmm(latest));
  EXPECT_THAT(p.Log(), ElementsAre(at(70s, whisper)));

  // Both leave at 3 minutes; the next poll finds the server empty and the
  // plan saves and exits at once.
  p.r.ark->ClearPlayers();
  ASSERT_NO_FATAL_FAILURE(p.StepTo(191s, 1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(192s, 0));
  ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
  EXPECT_THAT(p.Log(), ElementsAre(at(70s, whisper), at(190s, "SaveWorld"), at(192s, "DoExit")));
  EXPECT_THAT(briefsWithActors(p.r.Events()),
              Contains("restart: Server is empty; restarting now by alice"));
  // No countdown was announced.
  EXPECT_TRUE(p.r.Commands("Broadcast").empty());
}

// A server counts as empty only when a poll read an empty player list and,
// with a query port, the query counted nobody: a reply that says nothing
// readable, or a query that still counts a player (or does not answer),
// keeps the plan waiting.
TEST(WhenEmptyTest, OnlyAReadEmptyListWithAQueryCountingNobodyIsEmpty) {
  struct Case {
    std::string name;
    bool query;
    std::string reply;  // The player list's reply while the plan waits.
    bool quiet_query;   // The query does not answer meanwhile.
  };
  const Case cases[] = {
      {"no-response text", false, "Server received, But no response!! ", false},
      {"empty reply", false, "", false},
      {"garbage", false, "garbage", false},
      {"empty list, the query counts one", true, "No Players Connected", false},
      {"empty list, the query quiet", true, "No Players Connected", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanRig p;
    ASSERT_NO_FATAL_FAILURE(p.Init(true, {}, c.query));
    p.r.ark->AddPlayer("Alice", kAlice);
    ASSERT_NO_FATAL_FAILURE(p.StepTo(10s, 0, 10s));
    ASSERT_TRUE(
        p.r.inst->ScheduleRestart("alice", 5min, "", false, {.on = true, .latest = 30min}).ok());
    ASSERT_NO_FATAL_FAILURE(p.Settle(1));
    p.r.ark->ScriptCommand("ListPlayers", Reply().Echo(fakeark::kTypeResponse, c.reply));
    if (c.quiet_query) {
      p.r.ark->ScriptQuery(std::vector<fakeark::QueryAnswer>(100, std::string("garbage")));
    }
    ASSERT_NO_FATAL_FAILURE(p.StepTo(120s, 1, 10s));
    EXPECT_TRUE(p.r.State().online);
    EXPECT_THAT(p.r.State().players, ::testing::SizeIs(c.query ? 0 : 1));
    EXPECT_THAT(p.Log(), IsEmpty());
    EXPECT_TRUE(p.r.State().restart.has_value());

    // Alice leaves and both say so: the next poll finds the server empty.
    p.r.ark->ClearScripts();
    p.r.ark->ClearPlayers();
    p.r.ark->ScriptCommand("DoExit", Reply().Echo(fakeark::kTypeResponse, "Exiting..."));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(131s, 1));
    ASSERT_NO_FATAL_FAILURE(p.StepTo(132s, 0));
    ASSERT_NO_FATAL_FAILURE(p.AwaitPlanEnd());
    EXPECT_THAT(p.Log(), ElementsAre(at(130s, "SaveWorld"), at(132s, "DoExit")));
  }
}

TEST(WhenEmptyTest, PlayersStayingPastTheLatestGetTheFullCountdown) {
  PlanRig p;
  ASSERT_NO_FATAL_FAILURE(p.Init(true));
  p.r.ark->AddPlayer("Alice", kAlice);
  p.r.ark->AddPlayer("Bob", kBob);
  ASSERT_NO_FATAL_FAILURE(p.StepTo(10s, 0, 10s));
  const WallTime latest = p.r.clock.Now() + 10min;
  ASSERT_TRUE(p.r.inst
                  ->PerformOutcome("alice", {.name = "restart",
                                             .reason = "Patch",
                                             .minutes = 5,
                                             .when_empty = true,
                                             .latest = 10})
                  .status.ok());
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(10s + 10min - 10s, 1, 10s));
  EXPECT_THAT(p.Log(), IsEmpty());
  EXPECT_TRUE(p.r.State().restart->when_empty);

  // At the latest moment the countdown of 5 minutes begins, with every
  // announcement of a plain restart of 5 minutes; the view shows it as one.
  ASSERT_NO_FATAL_FAILURE(p.StepTo(10s + 10min, 1, 10s));
  EXPECT_EQ(p.r.State().restart,
            (RestartPlan{.at = latest + 5min, .by = "alice", .reason = "Patch"}));
  EXPECT_EQ(briefsWithActors(p.r.Events()).back(),
            "restart: Still 2 players online at " + hhmm(latest) +
                "; starting the 5-minute countdown by alice");
  ASSERT_NO_FATAL_FAILURE(p.StepTo(10s + 15min + 1s, 1, 1s));
  const Nanos c0 = 10s + 10min;
  EXPECT_EQ(p.Log(), (std::vector<std::string>{
                         at(c0, "Broadcast Server restarting in 5 minutes. Patch"),
                         at(c0 + 3min, "Broadcast Server restarting in 2 minutes. Patch"),
                         at(c0 + 4min, "Broadcast Server restarting in 1 minute. Patch"),
                         at(c0 + 4min + 30s, "Broadcast Server restarting in 30 seconds. Patch"),
                         at(c0 + 4min + 50s, "Broadcast Server restarting in 10 seconds. Patch"),
                         at(c0 + 5min, "SaveWorld"),
                     }));
  EXPECT_EQ(briefsWithActors(p.r.Events()).back(), "restart: Saving and restarting now by alice");
}

TEST(WhenEmptyTest, ACancelWhileWaitingEndsThePlan) {
  PlanRig p;
  ASSERT_NO_FATAL_FAILURE(p.Init(true, {.start_command = "echo started"}));
  p.r.ark->AddPlayer("Alice", kAlice);
  ASSERT_NO_FATAL_FAILURE(p.StepTo(10s, 0, 10s));
  ASSERT_TRUE(
      p.r.inst->ScheduleRestart("alice", 5min, "", true, {.on = true, .latest = 60min}).ok());
  const WallTime latest = p.r.clock.Now() + 60min;
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(2min, 1, 10s));
  ASSERT_TRUE(p.r.inst->CancelRestart("bob").ok());
  EXPECT_EQ(p.r.State().restart, std::nullopt);
  ASSERT_NO_FATAL_FAILURE(p.Settle(0));
  EXPECT_EQ(p.r.AwaitCommand("Broadcast The"), "Broadcast The scheduled restart was cancelled.");
  p.Collect();
  // Nobody on it any more, and players joining are not whispered: nothing
  // waits.
  p.r.ark->ClearPlayers();
  ASSERT_NO_FATAL_FAILURE(p.StepTo(5min, 0, 10s));
  p.r.ark->AddPlayer("Bob", kBob);
  ASSERT_NO_FATAL_FAILURE(p.StepTo(2h, 0, 1min));
  EXPECT_THAT(p.Log(), ElementsAre(at(2min, "Broadcast The scheduled restart was cancelled.")));
  std::vector<std::string> plans;
  for (const std::string& b : briefsWithActors(p.r.Events())) {
    if (b.starts_with("restart: ")) plans.push_back(b);
  }
  EXPECT_THAT(plans, ElementsAre("restart: Shutdown scheduled for when the server is empty (at "
                                 "the latest " +
                                     hhmm(latest) + ") by alice",
                                 "restart: Scheduled restart cancelled by bob"));
  EXPECT_FALSE(p.r.State().held);

  // A new waiting plan after the cancel is woken by its own poll.
  p.r.ark->ClearPlayers();
  ASSERT_NO_FATAL_FAILURE(p.StepTo(2h + 10s, 0, 10s));
  ASSERT_TRUE(p.r.inst->ScheduleRestart("cara", 0s, "", true, {.on = true, .latest = 60min}).ok());
  ASSERT_NO_FATAL_FAILURE(p.Settle(1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(2h + 11s, 1));
  ASSERT_NO_FATAL_FAILURE(p.StepTo(2h + 12s, 0));
  ASSERT_NO_FATAL_FAILURE(p.Await([&] { return p.r.State().held; }));
  EXPECT_EQ(briefsWithActors(p.r.Events()).back(),
            "restart: Server is empty; shutting down now by cara");
}

}  // namespace
}  // namespace tw::manager
