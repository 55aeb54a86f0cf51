// Running a server's start command: by hand (Start and the start action),
// with its start and error events, and automatically after failed polls of
// a server that stays down, spaced out and never for a server held down by a
// shutdown. The watch loop runs against the simulated ARK server on a
// stepped clock.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakeark/fakeark.h"
#include "manager/action.h"
#include "manager/event.h"
#include "manager/health.h"
#include "manager/instance.h"
#include "manager/start_command.h"
#include "support/eventually.h"
#include "support/scratch.h"
#include "support/watch_rig.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Rig;

// "type: message by actor" of the start and error events, oldest first.
std::vector<std::string> starts(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const Event& e : events) {
    if (e.type != kEventStart && e.type != kEventError) continue;
    out.push_back(e.type + ": " + e.message + " by " + e.actor);
  }
  return out;
}

// How many lines the start commands appended to `path`.
size_t runs(const std::filesystem::path& path) {
  const std::string text = testing::ReadWhole(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Makes every player-list request fail from now on while the simulated
// server keeps its port: a stopped server's port could be taken by another
// test's server meanwhile, which would answer the polls.
void failPolls(fakeark::Server& ark) { ark.ScriptCommand("ListPlayers", fakeark::Reply().Close()); }

// Makes DoExit answer without taking the server down; failPolls then plays
// the server that went away.
void answerExit(fakeark::Server& ark) {
  ark.ScriptCommand("DoExit", fakeark::Reply().Echo(fakeark::kTypeResponse, "Exiting..."));
}

// A start command that appends one line to `file` and says "up", in the
// syntax of the platform's command interpreter (sh, or cmd on Windows).
std::string appendRunCommand(const std::filesystem::path& file) {
#ifdef _WIN32
  return "echo run>> \"" + file.string() + "\" & echo up";
#else
  return "echo run >> '" + file.string() + "'; echo up";
#endif
}

// A server with a start command that leaves one line in a file per run.
class StartRig {
 public:
  // With `query`, the simulated game answers the server information query
  // as well, and the settings name its query port.
  void Init(bool query = false) {
    fakeark::Options options = Rig::PrivateArkOptions();
    if (query) options.query_port = 0;
    password_ = options.password;
    ASSERT_NO_FATAL_FAILURE(r.Init(options));
    file_ = r.env->root() / "started.txt";
  }

  config::Server Settings(bool auto_start, int64_t after, bool with_command = true) const {
    config::Server s = r.Settings();
    s.password = password_;
    if (with_command) s.start_command = appendRunCommand(file_);
    s.auto_start = auto_start;
    s.auto_start_sec = after;
    return s;
  }

  size_t Runs() const { return runs(file_); }

  Rig r;

 private:
  std::filesystem::path file_;
  std::string password_;
};

TEST(AutoStartTest, StartsOnceOfflineLongEnoughAndNotAgainWithin300Seconds) {
  struct Case {
    int64_t after;  // The auto_start_after setting.
    Nanos first;    // The failed poll that starts the server.
  };
  const Case cases[] = {
      {0, 120s}, {-5, 120s}, {30, 30s}, {45, 50s}, {120, 120s}, {125, 130s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    StartRig s;
    ASSERT_NO_FATAL_FAILURE(s.Init());
    // Down from the start: the first poll fails and marks the server offline.
    failPolls(*s.r.ark);
    ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(true, c.after)));
    const Clock::Mono t0 = s.r.clock.Monotonic();
    std::vector<Nanos> started;
    size_t seen = 0;
    while (s.r.clock.Monotonic() - t0 < c.first + 320s) {
      ASSERT_NO_FATAL_FAILURE(s.r.Step());
      const size_t n = starts(s.r.Events()).size();
      if (n > seen) started.push_back(s.r.clock.Monotonic() - t0);
      seen = n;
    }
    // The auto-start spacing counts from the first start.
    EXPECT_THAT(started, ElementsAre(c.first, c.first + kAutoStartSpacing));
    EXPECT_THAT(starts(s.r.Events()), ElementsAre("start: Ran the start command by auto-start",
                                                  "start: Ran the start command by auto-start"));
    EXPECT_EQ(s.Runs(), 2u);
    EXPECT_FALSE(s.r.State().online);
  }
}

TEST(AutoStartTest, NothingStartsWithoutTheSettingOrACommand) {
  struct Case {
    std::string label;
    bool auto_start;
    bool with_command;
  };
  const Case cases[] = {
      {"auto_start off", false, true},
      {"no start command", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartRig s;
    ASSERT_NO_FATAL_FAILURE(s.Init());
    failPolls(*s.r.ark);
    ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(c.auto_start, 0, c.with_command)));
    for (int i = 0; i < 60; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
    EXPECT_THAT(starts(s.r.Events()), IsEmpty());
    EXPECT_EQ(s.Runs(), 0u);
  }
}

TEST(AutoStartTest, AnOnlineServerIsNotStarted) {
  StartRig s;
  ASSERT_NO_FATAL_FAILURE(s.Init());
  ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(true, 0)));
  // One failed poll at a time keeps the server online, however long it goes on.
  for (int i = 0; i < 40; ++i) {
    s.r.ark->ScriptCommand("ListPlayers", fakeark::Reply().Close(), 1);
    ASSERT_NO_FATAL_FAILURE(s.r.Step());
    ASSERT_NO_FATAL_FAILURE(s.r.Step());
  }
  EXPECT_TRUE(s.r.State().online);
  EXPECT_THAT(starts(s.r.Events()), IsEmpty());
}

TEST(AutoStartTest, AHeldServerWaitsForSomeoneToStartIt) {
  StartRig s;
  ASSERT_NO_FATAL_FAILURE(s.Init());
  ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(true, 0)));
  // The next poll comes after the exit and fails, as for a server that went.
  answerExit(*s.r.ark);
  failPolls(*s.r.ark);
  ASSERT_TRUE(s.r.inst->ScheduleRestart("alice", 0s, "", true).ok());
  // The loop and the plan, which saves and, 2 seconds later, exits.
  ASSERT_TRUE(s.r.clock.Settle(2));
  ASSERT_NO_FATAL_FAILURE(s.r.Step(1s, 2));
  ASSERT_NO_FATAL_FAILURE(s.r.Step(1s, 1));
  ASSERT_TRUE(testing::Eventually([&] { return !s.r.State().restart.has_value(); },
                                  testing::kSettleTimeout));
  EXPECT_TRUE(s.r.State().held);
  EXPECT_EQ(s.r.Commands("DoExit").size(), 1u);

  // Offline from the poll at 20 s on; held, so never started by itself.
  ASSERT_NO_FATAL_FAILURE(s.r.Step(8s));
  for (int i = 0; i < 119; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_FALSE(s.r.State().online);
  EXPECT_TRUE(s.r.State().held);
  EXPECT_THAT(starts(s.r.Events()), IsEmpty());
  EXPECT_EQ(s.Runs(), 0u);

  // Someone starts it: no longer held, and auto-start counts its 300
  // seconds from this start.
  ActionOutcome out = s.r.inst->Start("bob");
  EXPECT_TRUE(out.status.ok()) << out.status.message();
  EXPECT_EQ(out.output, "up");
  EXPECT_FALSE(s.r.State().held);
  for (int i = 0; i < 29; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_THAT(starts(s.r.Events()), ElementsAre("start: Ran the start command by bob"));
  ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_THAT(starts(s.r.Events()), ElementsAre("start: Ran the start command by bob",
                                                "start: Ran the start command by auto-start"));
  EXPECT_EQ(s.Runs(), 2u);
}

// A game whose console went deaf still runs, and its query port says so:
// starting it would run a second copy on the same ports and save files.
TEST(AutoStartTest, NoAutomaticStartWhileTheGameStillAnswersTheQuery) {
  StartRig s;
  ASSERT_NO_FATAL_FAILURE(s.Init(true));
  s.r.ark->RefuseAllPasswords(true);
  ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(true, 30)));
  for (int i = 0; i < 60; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_FALSE(s.r.State().online);
  EXPECT_EQ(s.r.State().health, Health::kRconDown);
  EXPECT_THAT(starts(s.r.Events()), IsEmpty());
  EXPECT_EQ(s.Runs(), 0u);

  // Once the query goes quiet too the game is gone, and the first failed
  // poll after that starts it: it has long been offline.
  s.r.ark->ScriptQuery(std::vector<fakeark::QueryAnswer>(100, std::string("garbage")));
  ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_EQ(s.r.State().health, Health::kDown);
  EXPECT_THAT(starts(s.r.Events()), ElementsAre("start: Ran the start command by auto-start"));
  EXPECT_EQ(s.Runs(), 1u);
}

TEST(StartTest, AServerThatMayBeRunningStartsOnlyByForce) {
  struct Case {
    std::string label;
    bool query;
    bool deaf_console;
    bool quiet_query;
    Health health;
    bool refused;
  };
  const Case cases[] = {
      {"online", true, false, false, Health::kOk, true},
      {"online without a query port", false, false, false, Health::kOk, true},
      {"console deaf, query answering", true, true, false, Health::kRconDown, true},
      {"online, query port quiet", true, false, true, Health::kQueryDown, true},
      {"down", false, true, false, Health::kDown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StartRig s;
    ASSERT_NO_FATAL_FAILURE(s.Init(c.query));
    s.r.ark->RefuseAllPasswords(c.deaf_console);
    if (c.quiet_query) s.r.ark->ScriptQuery({std::string("garbage")});
    ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(false, 0)));
    ASSERT_EQ(s.r.State().health, c.health);

    ActionOutcome out = s.r.inst->PerformOutcome("alice", {.name = "start"});
    if (c.refused) {
      EXPECT_EQ(out.status.message(), "the server is running; stop it first");
      EXPECT_EQ(out.output, "");
      EXPECT_THAT(starts(s.r.Events()), IsEmpty());
      EXPECT_EQ(s.Runs(), 0u);
    } else {
      EXPECT_TRUE(out.status.ok()) << out.status.message();
      EXPECT_EQ(s.Runs(), 1u);
    }
    // Forced, it runs whatever the health.
    out = s.r.inst->PerformOutcome("alice", {.name = "start", .force = true});
    EXPECT_TRUE(out.status.ok()) << out.status.message();
    EXPECT_EQ(out.output, "up");
    EXPECT_EQ(s.Runs(), c.refused ? 1u : 2u);
  }
}

// A start command that appends one line to `file` and fails, in the
// syntax of the platform's command interpreter.
std::string failingRunCommand(const std::filesystem::path& file) {
#ifdef _WIN32
  return "echo run>> \"" + file.string() + "\" & exit 3";
#else
  return "echo run >> '" + file.string() + "'; exit 3";
#endif
}

// Staff pressing start at once, from many threads: one run, the others
// refused while it runs and during the boot grace after it.
TEST(StartTest, StartsCalledTogetherRunTheCommandOnce) {
  constexpr int kCallers = 8;
  StartRig s;
  ASSERT_NO_FATAL_FAILURE(s.Init());
  failPolls(*s.r.ark);
  ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(false, 0)));
  ASSERT_EQ(s.r.State().health, Health::kDown);
  std::latch go(kCallers);
  std::vector<ActionOutcome> outcomes(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        go.arrive_and_wait();
        outcomes[i] = i % 2 == 0 ? s.r.inst->PerformOutcome("staff", {.name = "start"})
                                 : s.r.inst->Start("staff");
      });
    }
  }
  int ran = 0;
  for (const ActionOutcome& out : outcomes) {
    if (out.status.ok()) {
      ++ran;
      EXPECT_EQ(out.output, "up");
    } else {
      EXPECT_EQ(out.status.message(), "a start is under way");
      EXPECT_EQ(out.output, "");
    }
  }
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(s.Runs(), 1u);
  EXPECT_THAT(starts(s.r.Events()), ElementsAre("start: Ran the start command by staff"));
}

// The game boots for minutes after its start command, its health "down"
// all the while: another start waits out the grace unless forced, and an
// automatic start is followed by no second one from staff.
TEST(StartTest, AnotherStartWaitsOutTheBootGraceUnlessForced) {
  StartRig s;
  ASSERT_NO_FATAL_FAILURE(s.Init());
  failPolls(*s.r.ark);
  ASSERT_NO_FATAL_FAILURE(s.r.Launch(s.Settings(true, 30)));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
  ASSERT_THAT(starts(s.r.Events()), ElementsAre("start: Ran the start command by auto-start"));
  const Clock::Mono started = s.r.clock.Monotonic();

  ActionOutcome out = s.r.inst->PerformOutcome("alice", {.name = "start"});
  EXPECT_EQ(out.status.message(), "a start is under way");
  EXPECT_EQ(s.Runs(), 1u);
  out = s.r.inst->PerformOutcome("alice", {.name = "start", .force = true});
  EXPECT_TRUE(out.status.ok()) << out.status.message();
  EXPECT_EQ(s.Runs(), 2u);

  // The grace counts from the forced run; the polls meanwhile start nothing.
  while (s.r.clock.Monotonic() - started < kAutoStartSpacing - 10s) {
    ASSERT_NO_FATAL_FAILURE(s.r.Step());
  }
  s.r.clock.Advance(9s);
  out = s.r.inst->PerformOutcome("bob", {.name = "start"});
  EXPECT_EQ(out.status.message(), "a start is under way");
  EXPECT_EQ(s.Runs(), 2u);
  s.r.clock.Advance(1s);
  out = s.r.inst->PerformOutcome("bob", {.name = "start"});
  EXPECT_TRUE(out.status.ok()) << out.status.message();
  EXPECT_THAT(starts(s.r.Events()), ElementsAre("start: Ran the start command by auto-start",
                                                "start: Ran the start command by alice",
                                                "start: Ran the start command by bob"));
  EXPECT_EQ(s.Runs(), 3u);
}

// A run that failed booted nothing: staff may try again at once, while the
// automatic start keeps its spacing from it.
TEST(StartTest, AFailedRunLeavesNoGraceForStaff) {
  StartRig s;
  ASSERT_NO_FATAL_FAILURE(s.Init());
  failPolls(*s.r.ark);
  config::Server settings = s.Settings(true, 30);
  settings.start_command = failingRunCommand(s.r.env->root() / "started.txt");
  ASSERT_NO_FATAL_FAILURE(s.r.Launch(settings));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
  ASSERT_EQ(s.Runs(), 1u);
  ActionOutcome out = s.r.inst->PerformOutcome("alice", {.name = "start"});
  EXPECT_EQ(out.status.message(), "exit status 3");
  EXPECT_EQ(s.Runs(), 2u);
  for (int i = 0; i < 29; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_EQ(s.Runs(), 2u);
  ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_EQ(s.Runs(), 3u);
}

#ifndef _WIN32
// While a start command still runs, neither staff nor the automatic start
// run it again; only force does.
TEST(StartTest, NoSecondStartWhileTheCommandRuns) {
  StartRig s;
  ASSERT_NO_FATAL_FAILURE(s.Init());
  failPolls(*s.r.ark);
  const std::filesystem::path file = s.r.env->root() / "started.txt";
  const std::filesystem::path release = s.r.env->root() / "release";
  config::Server settings = s.Settings(true, 30);
  // It waits for the release file, for 10 seconds at most.
  settings.start_command = "echo run >> '" + file.string() + "'; i=0; while [ ! -e '" +
                           release.string() +
                           "' ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done; echo up";
  ASSERT_NO_FATAL_FAILURE(s.r.Launch(settings));
  std::jthread first([&] {
    ActionOutcome out = s.r.inst->Start("alice");
    EXPECT_TRUE(out.status.ok()) << out.status.message();
  });
  ASSERT_TRUE(testing::Eventually([&] { return s.Runs() == 1; }, testing::kSettleTimeout));

  ActionOutcome out = s.r.inst->PerformOutcome("bob", {.name = "start"});
  EXPECT_EQ(out.status.message(), "a start is under way");
  // Offline long enough for an automatic start, which stays away too.
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(s.r.Step());
  EXPECT_EQ(s.Runs(), 1u);

  std::jthread forced([&] {
    ActionOutcome forced_out = s.r.inst->PerformOutcome("bob", {.name = "start", .force = true});
    EXPECT_TRUE(forced_out.status.ok()) << forced_out.status.message();
  });
  ASSERT_TRUE(testing::Eventually([&] { return s.Runs() == 2; }, testing::kSettleTimeout));
  testing::WriteWhole(release, "");
  first.join();
  forced.join();
  EXPECT_THAT(starts(s.r.Events()),
              ::testing::UnorderedElementsAre("start: Ran the start command by alice",
                                              "start: Ran the start command by bob"));
}
#endif

TEST(StartTest, EventsOutputAndErrors) {
  struct Case {
    std::string command;
    std::string output;
    std::string error;
    std::vector<std::string> events;
    bool held_after;
  };
  const Case cases[] = {
      {"echo hello", "hello", "", {"start: Ran the start command by alice"}, false},
      {"echo '  spaced  '; echo >&2 warned",
       "spaced  \nwarned",
       "",
       {"start: Ran the start command by alice"},
       false},
      {"echo oops; exit 4",
       "oops",
       "exit status 4",
       {"error: Start command failed: exit status 4 oops by alice"},
       false},
      // The space before the output is there even when there is none.
      {"exit 2",
       "",
       "exit status 2",
       {"error: Start command failed: exit status 2  by alice"},
       false},
      {"", "", "this server has no start command configured", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (bool through_action : {false, true}) {
      SCOPED_TRACE(through_action ? "start action" : "Start");
      StartRig s;
      ASSERT_NO_FATAL_FAILURE(s.Init());
      config::Server settings = s.Settings(false, 0);
      settings.start_command = c.command;
      s.r.Make(settings);
      // Held down by a shutdown first: every run of the command ends that.
      ASSERT_TRUE(s.r.inst->ScheduleRestart("mod", 0s, "", true).ok());
      ASSERT_TRUE(s.r.clock.Settle(1));
      s.r.clock.Advance(kSavePause);
      ASSERT_TRUE(testing::Eventually([&] { return s.r.State().held; }, testing::kSettleTimeout));
      const size_t before = s.r.Events().size();

      ActionOutcome out = through_action ? s.r.inst->PerformOutcome("alice", {.name = "start"})
                                         : s.r.inst->Start("alice");
      EXPECT_EQ(out.output, c.output);
      EXPECT_EQ(out.status.message(), c.error);
      EXPECT_EQ(starts(s.r.Events()), c.events);
      EXPECT_EQ(s.r.State().held, c.held_after);
      for (size_t i = before; i < s.r.Events().size(); ++i) {
        EXPECT_EQ(s.r.Events()[i].server, testing::kRigServerId);
        EXPECT_NE(s.r.Events()[i].type, kEventAudit);
      }
      if (through_action) {
        // Past the boot grace of the run just made.
        s.r.clock.Advance(kAutoStartSpacing);
        Result<std::string> plain = s.r.inst->Perform("alice", {.name = "start"});
        EXPECT_EQ(plain.ok(), c.error.empty());
        if (plain.ok()) {
          EXPECT_EQ(*plain, c.output);
        } else {
          EXPECT_EQ(plain.error().message(), c.error);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::manager
