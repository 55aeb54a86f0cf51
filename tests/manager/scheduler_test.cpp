// The scheduler: when interval and timed jobs are due (tick by tick on given
// moments), the action a job performs, RunJob's events against simulated ARK
// servers, and the scheduler task itself on a stepped clock.

#include "manager/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fakeark/fakeark.h"
#include "manager/action.h"
#include "manager/event.h"
#include "manager/fleet.h"
#include "manager/fleet_rig.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FleetRig;
using ::testing::IsEmpty;
using testing::Lines;

// The actor given for runs by hand. r_.Events() renders an event's actor as a trailing " by ...",
// so this text ends many of the expected lines.
constexpr char kRunNowActor[] = "alice (run now)";

// The moment of a local date and time, whatever the zone of the process.
WallTime local(int year, int month, int day, int hour, int minute, int second = 0) {
  // std::tm counts years from 1900 and months from 0, so 1 January 2024 becomes tm_year 124 and
  // tm_mon 0. The braces zero the fields that are not set here.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A negative value makes mktime work out itself whether daylight saving time applies on that
  // date.
  tm.tm_isdst = -1;
  return WallTime(std::chrono::seconds(std::mktime(&tm)));
}

// An enabled save job that repeats at an interval such as "30m". The id doubles as the name, which
// is what the events print. servers stays empty, which means every configured server.
config::Job every(std::string id, std::string interval) {
  config::Job j;
  j.id = id;
  j.name = id;
  j.enabled = true;
  j.action = kActionSave;
  j.every = std::move(interval);
  return j;
}

// Like every(), but for times of day given as "hh:mm" on days given as "mon" to "sun". An empty
// list of days means every day.
config::Job at(std::string id, std::vector<std::string> times, std::vector<std::string> days) {
  config::Job j;
  j.id = id;
  j.name = id;
  j.enabled = true;
  j.action = kActionSave;
  j.at = std::move(times);
  j.days = std::move(days);
  return j;
}

class SchedulerTest : public ::testing::Test {
 protected:
  // Sets up the rig with these servers first, because the scheduler is built from the rig's
  // services and fleet. ASSERT_NO_FATAL_FAILURE is needed here and in the tests since a failed
  // ASSERT in a helper returns from the helper alone.
  void Init(const std::vector<std::string>& ids) {
    ASSERT_NO_FATAL_FAILURE(r_.Init(ids));
    sched_ = std::make_unique<Scheduler>(r_.env->services(), *r_.fleet);
  }

  // The scheduler holds on to parts of the rig, so it is dropped while the rig is still whole.
  void TearDown() override { sched_.reset(); }

  FleetRig r_;
  std::unique_ptr<Scheduler> sched_;
};

// Ticks on the monotonic clock at these offsets from a base; the indexes of
// the ticks at which the job is due.
struct IntervalCase {
  std::string name;
  std::string every;
  std::vector<std::chrono::milliseconds> ticks;
  // Indexes count from 0 and the ticks of regular() start at 15 s, so index i lies at (i + 1) × 15
  // s.
  std::vector<size_t> due;
};

// Every 15 seconds from 15 s to n × 15 s.
std::vector<std::chrono::milliseconds> regular(int n) {
  // regular(3) gives 15 s, 30 s and 45 s.
  std::vector<std::chrono::milliseconds> out;
  for (int i = 1; i <= n; ++i) out.push_back(i * 15s);
  return out;
}

TEST_F(SchedulerTest, IntervalJobsAreDueOnceTheirIntervalHasPassedSinceTheLastRun) {
  ASSERT_NO_FATAL_FAILURE(Init({}));
  // Tick 0 comes at 15 s and only starts the clock.
  std::vector<std::chrono::milliseconds> late = regular(16);
  late[0] += 1ms;  // The first tick fired a moment late.
  // The first tick only notes that the job exists. For "100s" that is at 15 s; tick 6 at 105 s is
  // 90 s later and too early, tick 7 at 120 s is 105 s later and due. An exact match is enough:
  // "90s" is due at tick 6. After the late first tick at 15.001 s, tick 6 is 1 ms short, so the
  // run moves to tick 7, and the next follows 90 s after that at tick 13.
  const IntervalCase cases[] = {
      {"100s runs every 105 s", "100s", regular(30), {7, 14, 21, 28}},
      {"105s also every 105 s", "105s", regular(30), {7, 14, 21, 28}},
      {"90s runs every 90 s", "90s", regular(16), {6, 12}},
      {"one tick more after a late tick", "90s", late, {7, 13}},
      {"30m first runs 30 minutes after it was first seen", "30m", regular(241), {120, 240}},
      {"1h30m", "1h30m", regular(400), {360}},
      {"an interval that does not parse is never due", "often", regular(30), {}},
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    const IntervalCase& c = cases[n];
    SCOPED_TRACE(c.name);
    // The scheduler is shared by all cases and remembers jobs by id, so each case needs an id of
    // its own to start unseen.
    config::Job job = every("job" + std::to_string(n), c.every);
    const Clock::Mono base = r_.clock.Monotonic();
    std::vector<size_t> got;
    for (size_t i = 0; i < c.ticks.size(); ++i) {
      // The wall clock wanders back and forth: intervals do not see it.
      const WallTime wall = r_.clock.Now() + (i % 2 == 0 ? -1h : 3h);
      if (sched_->due(Tick{.wall = wall, .mono = base + c.ticks[i]}, job)) got.push_back(i);
    }
    // Comparing the whole list also catches runs at ticks that should have been idle.
    EXPECT_EQ(got, c.due);
  }
}

TEST_F(SchedulerTest, AJobWhoseIdChangesStartsAfresh) {
  ASSERT_NO_FATAL_FAILURE(Init({}));
  const Clock::Mono base = r_.clock.Monotonic();
  config::Job job = every("old", "1m");
  // The first sight of an interval job is not a run; it starts the interval.
  EXPECT_FALSE(sched_->due(Tick{.wall = r_.clock.Now(), .mono = base}, job));
  EXPECT_TRUE(sched_->due(Tick{.wall = r_.clock.Now(), .mono = base + 60s}, job));
  job.id = "new";
  // A minute has passed since the run of "old", but under its new id the job has just been seen
  // for the first time. Its interval therefore ends at 180 s.
  EXPECT_FALSE(sched_->due(Tick{.wall = r_.clock.Now(), .mono = base + 120s}, job));
  EXPECT_TRUE(sched_->due(Tick{.wall = r_.clock.Now(), .mono = base + 180s}, job));
}

TEST_F(SchedulerTest, TimedJobsFireOncePerMinuteOnTheirDays) {
  ASSERT_NO_FATAL_FAILURE(Init({}));
  // 2024-01-01 was a Monday. Each day is seen by ticks around 04:30.
  const std::pair<int, int> times[] = {{29, 45}, {30, 0}, {30, 15}, {30, 30}, {30, 45}, {31, 0}};
  struct Case {
    std::string name;
    config::Job job;
    std::vector<std::string> fired;  // "day hh:mm:ss" of each firing
  };
  // In this span the 1st and 8th are Mondays, the 5th a Friday and the 7th a Sunday. Four ticks
  // fall inside 04:30 each day and the first of them fires. In "the next minute" the tick at
  // 04:29:45 matches 04:29 and the one at 04:31:00 matches 04:31, while the order of the list
  // plays no part.
  const Case cases[] = {
      {"mon and fri",
       at("a", {"04:30"}, {"mon", "fri"}),
       {"1 04:30:00", "5 04:30:00", "8 04:30:00"}},
      {"listed twice",
       at("b", {"04:30", "04:30"}, {"mon", "fri"}),
       {"1 04:30:00", "5 04:30:00", "8 04:30:00"}},
      {"every day",
       at("c", {"04:30"}, {}),
       {"1 04:30:00", "2 04:30:00", "3 04:30:00", "4 04:30:00", "5 04:30:00", "6 04:30:00",
        "7 04:30:00", "8 04:30:00"}},
      {"sundays", at("d", {"04:30"}, {"sun"}), {"7 04:30:00"}},
      {"the next minute", at("e", {"04:31", "04:29"}, {"tue"}), {"2 04:29:45", "2 04:31:00"}},
      {"another time", at("f", {"16:45"}, {}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> fired;
    // The monotonic time stays the same for all ticks of a case: timed jobs go by the wall clock
    // alone.
    const Clock::Mono mono = r_.clock.Monotonic();
    for (int day = 1; day <= 8; ++day) {
      for (auto [minute, second] : times) {
        const WallTime t = local(2024, 1, day, 4, minute, second);
        if (sched_->due(Tick{.wall = t, .mono = mono}, c.job)) {
          fired.push_back(fmt::format("{} 04:{:02d}:{:02d}", day, minute, second));
        }
      }
    }
    EXPECT_EQ(fired, c.fired);
  }
}

TEST_F(SchedulerTest, ATimedJobMissesNoMinuteAndRepeatsNone) {
  ASSERT_NO_FATAL_FAILURE(Init({}));
  const Clock::Mono mono = r_.clock.Monotonic();
  // Asks about one job at a given wall time, with the monotonic clock standing still.
  auto due = [&](const config::Job& j, WallTime t) {
    return sched_->due(Tick{.wall = t, .mono = mono}, j);
  };
  // The first tick inside the minute fires, however late in it.
  config::Job late = at("late", {"04:30"}, {});
  EXPECT_FALSE(due(late, local(2024, 1, 1, 4, 29, 59)));
  EXPECT_TRUE(due(late, local(2024, 1, 1, 4, 30, 59)));
  // A clock set back inside the same minute does not fire it again.
  config::Job back = at("back", {"04:30"}, {});
  EXPECT_TRUE(due(back, local(2024, 1, 1, 4, 30, 10)));
  EXPECT_FALSE(due(back, local(2024, 1, 1, 4, 30, 5)));
  // A day later it fires again, and so it does a year later on the same date.
  EXPECT_TRUE(due(back, local(2024, 1, 2, 4, 30, 5)));
  // Month, day and time equal those of the firing before, so the year has to be part of what is
  // remembered.
  EXPECT_TRUE(due(back, local(2025, 1, 2, 4, 30, 5)));
}

// JobAction turns a job into the Action handed to the fleet. It needs no servers or clock, so
// these tests run without the rig.
TEST(JobActionTest, TheActionOfEachJob) {
  struct Case {
    std::string name;
    config::Job job;
    Action want;
  };
  // Every job carries servers, a message and a reason, including those whose action has no use for
  // them. The comparison with want() thus shows that they are copied regardless of the action.
  config::Job base;
  base.servers = {"a", "b"};
  base.message = "hello";
  base.reason = "update";
  auto job = [&](std::string action, std::string command = "", std::string countdown = "") {
    config::Job j = base;
    j.action = std::move(action);
    j.command = std::move(command);
    j.countdown = std::move(countdown);
    return j;
  };
  // Builds the expected Action. Its minutes stay 0 except for restarts.
  auto want = [&](std::string name, std::string command = "", double minutes = 0) {
    return Action{.name = std::move(name),
                  .servers = {"a", "b"},
                  .message = "hello",
                  .command = std::move(command),
                  .reason = "update",
                  .minutes = minutes};
  };
  // The job action "command" becomes the fleet's "exec", with the blanks around the command still
  // in place. A restart without a countdown gets 5 minutes, and other countdowns are converted to
  // fractional minutes: "90s" gives 1.5 and "1h30m" gives 90. A zero or negative countdown is
  // passed on as it is, not refused here.
  const Case cases[] = {
      {"save", job("save"), want("save")},
      {"broadcast", job("broadcast"), want("broadcast")},
      {"motd", job("motd"), want("motd")},
      {"destroy_wild_dinos", job("destroy_wild_dinos"), want("destroy_wild_dinos")},
      {"command", job("command", " SetTimeOfDay 12:00 "), want("exec", " SetTimeOfDay 12:00 ")},
      {"restart, no countdown", job("restart"), want("restart", "", 5)},
      {"restart, 90s", job("restart", "", "90s"), want("restart", "", 1.5)},
      {"restart, 10m", job("restart", "", "10m"), want("restart", "", 10)},
      {"restart, 1h30m", job("restart", "", "1h30m"), want("restart", "", 90)},
      {"restart, 0s", job("restart", "", "0s"), want("restart", "", 0)},
      {"restart, -1m", job("restart", "", "-1m"), want("restart", "", -1)},
      {"restart when empty",
       [&] {
         config::Job j = job("restart", "", "10m");
         j.when_empty = true;
         j.latest_minutes = 45;
         return j;
       }(),
       [&] {
         Action a = want("restart", "", 10);
         a.when_empty = true;
         a.latest = 45;
         return a;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = JobAction(c.job);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  // A countdown that cannot be parsed makes the conversion fail with the parser's own message,
  // instead of falling back to the 5 minutes.
  auto bad = JobAction(job("restart", "", "soon"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), R"(time: invalid duration "soon")");
}

TEST_F(SchedulerTest, RunJobSendsEachJobsCommandAndPublishesTheRun) {
  // Configured in reverse alphabetical order, so that the results below prove to follow the
  // configuration and not the names.
  ASSERT_NO_FATAL_FAILURE(Init({"b", "a"}));
  struct Case {
    config::Job job;
    std::string command;
  };
  auto job = [](std::string action, std::string message, std::string command) {
    config::Job j;
    // The name has to be built before action is moved from on the next line.
    j.name = "the " + action + " job";
    j.action = std::move(action);
    j.message = std::move(message);
    j.command = std::move(command);
    return j;
  };
  // These commands are what reaches the game: double quotes in a broadcast turn into single ones,
  // and blanks around a free command are trimmed at this stage, though JobAction keeps them.
  const Case cases[] = {
      {job("save", "", ""), "SaveWorld"},
      {job("broadcast", "Restart \"soon\"", ""), "Broadcast Restart 'soon'"},
      {job("motd", "Welcome", ""), "SetMessageOfTheDay Welcome"},
      {job("destroy_wild_dinos", "", ""), "DestroyWildDinos"},
      {job("command", "", "  SetTimeOfDay 12:00  "), "SetTimeOfDay 12:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Empties both command logs, so that ElementsAre below sees the command of this case and
    // nothing from the cases before.
    r_.Ark("a").ClearLog();
    r_.Ark("b").ClearLog();
    ServerResults res = sched_->RunJob(kRunNowActor, c.job);
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0].server, "b");
    EXPECT_EQ(res[1].server, "a");
    EXPECT_TRUE(res[0].ok && res[1].ok) << res[0].error << res[1].error;
    EXPECT_THAT(r_.Commands("a"), ElementsAre(c.command));
    EXPECT_THAT(r_.Commands("b"), ElementsAre(c.command));
    // The message counts the servers; the job names no servers, so it ran on both.
    EXPECT_EQ(r_.Events().back(),
              "schedule: Ran job \"" + c.job.name + "\" on 2 server(s) by alice (run now)");
  }
}

TEST_F(SchedulerTest, RunJobFailures) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  r_.Drop("b");
  config::Job j;
  j.name = "say \"hi\"";
  j.action = kActionSave;

  // An unknown server fails the run as a whole: no result comes back, and the error event gives
  // the reason. The job's name stands in it without added quotes.
  j.servers = {"b"};
  EXPECT_THAT(sched_->RunJob(kRunNowActor, j), IsEmpty());
  EXPECT_EQ(r_.Events().back(),
            "error: Job say \"hi\" failed: unknown server \"b\" by alice (run now)");

  // Here the server is known but down. The run then does take place, yields one failed result, and
  // its event counts the failures; in this wording the name is quoted, with its inner quotes
  // escaped.
  j.servers = {"a"};
  r_.Ark("a").Stop();
  ServerResults res = sched_->RunJob(kRunNowActor, j);
  ASSERT_EQ(res.size(), 1u);
  EXPECT_FALSE(res[0].ok);
  EXPECT_EQ(r_.Events().back(),
            "error: Ran job \"say \\\"hi\\\"\" on 1 server(s), 1 failed by alice (run now)");
}

TEST_F(SchedulerTest, AJobOnEveryServerWithNoneConfigured) {
  ASSERT_NO_FATAL_FAILURE(Init({}));
  config::Job j;
  j.name = "nightly";
  j.action = kActionSave;
  // With no servers listed the job means all of them, and having none at all is reported as an
  // error rather than passing as an empty success.
  EXPECT_THAT(sched_->RunJob(kRunNowActor, j), IsEmpty());
  std::vector<Event> events = r_.env->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventError);
  // The failure belongs to the job and not to a server, so the event names none.
  EXPECT_EQ(events[0].server, "");
  EXPECT_EQ(events[0].actor, kRunNowActor);
  EXPECT_EQ(events[0].message, "Job nightly failed: no servers are configured");
}

TEST_F(SchedulerTest, ARestartJobOnAServerWithAPlanPendingCountsItsFailure) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  // Bob's plan on a is still an hour away when the job runs, which makes a refuse a second plan.
  Action pending{.name = kActionRestart, .servers = {"a"}, .minutes = 60};
  auto first = r_.fleet->Do("bob", pending);
  ASSERT_TRUE(first.ok()) << first.error().message();
  ASSERT_TRUE((*first)[0].ok) << (*first)[0].error;

  config::Job j;
  j.name = "daily restart";
  j.action = kActionRestart;
  j.countdown = "10m";
  // The rig's clock moves when a test advances it, so the planned time can be compared exactly
  // below.
  const WallTime now = r_.clock.Now();
  ServerResults res = sched_->RunJob("job: daily restart", j);
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].server, "a");
  EXPECT_FALSE(res[0].ok);
  EXPECT_FALSE(res[0].error.empty());
  // The refusal by a does not keep b from being scheduled.
  EXPECT_EQ(res[1], (ServerResult{.server = "b", .ok = true, .output = "scheduled"}));
  auto plan = r_.Lookup("b")->CurrentView().state.restart;
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->at, now + 10min);
  EXPECT_EQ(plan->by, "job: daily restart");

  // One failure among two servers turns the event of the whole run into an error, and no schedule
  // event is published beside it.
  std::vector<Event> errors = r_.EventsOf(kEventError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "Ran job \"daily restart\" on 2 server(s), 1 failed");
  EXPECT_EQ(errors[0].actor, "job: daily restart");
  EXPECT_EQ(errors[0].server, "");
  EXPECT_THAT(r_.EventsOf(kEventSchedule), IsEmpty());
}

// The scheduler task on the rig's clock. Each Step moves one tick on and
// returns once the task sleeps again (its job threads may still run).
class SchedulerTaskTest : public SchedulerTest {
 protected:
  // Call after Init, which creates the scheduler. Settle(1) waits until one thread sleeps on the
  // clock; before that, an Advance could come too early for the task to notice.
  void StartTask() {
    task_ = std::jthread([this](std::stop_token st) { sched_->Run(st); });
    ASSERT_TRUE(r_.clock.Settle(1)) << "the scheduler never slept";
  }

  // Moves tick by tick rather than in one jump, so that the task wakes for each tick. A tick is 15
  // seconds, so Step(4) is a minute.
  void Step(int ticks = 1) {
    for (int i = 0; i < ticks; ++i) {
      r_.clock.Advance(kSchedulerTick);
      ASSERT_TRUE(r_.clock.Settle(1)) << "the scheduler did not go back to sleep";
    }
  }

  // Stops the task, which returns once its job threads have ended.
  void StopTask() {
    task_.request_stop();
    task_.join();
  }

  // The thread uses sched_, so it has to end before the base class resets it. Tests that already
  // stopped the task leave task_ not joinable.
  void TearDown() override {
    if (task_.joinable()) StopTask();
    SchedulerTest::TearDown();
  }

  // Replaces the whole job list, also while the task is running.
  void Jobs(std::vector<config::Job> jobs) {
    ASSERT_NO_FATAL_FAILURE(r_.env->Configure([&](config::Config& c) { c.jobs = jobs; }));
  }

  std::jthread task_;
};

TEST_F(SchedulerTaskTest, AJobAddedWhileRunningFirstRunsOneIntervalAfterItWasSeen) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  ASSERT_NO_FATAL_FAILURE(StartTask());
  // Three ticks without any job, so that the interval below cannot be counted from the start of
  // the task.
  ASSERT_NO_FATAL_FAILURE(Step(3));
  ASSERT_NO_FATAL_FAILURE(Jobs({every("half-hourly", "30m")}));
  ASSERT_NO_FATAL_FAILURE(Step());
  // The time of the tick that first saw the job; its interval counts from here.
  const WallTime seen = r_.clock.Now();
  // 119 ticks are 29 min 45 s, one tick short of the interval. The exact event time checked below
  // shows that nothing ran before the 120th.
  ASSERT_NO_FATAL_FAILURE(Step(119));
  ASSERT_NO_FATAL_FAILURE(Step());
  // The job runs on a thread of its own, so its event may come after Step has returned.
  ASSERT_TRUE(r_.AwaitEvents(kEventSchedule, 1));
  StopTask();
  std::vector<Event> runs = r_.EventsOf(kEventSchedule);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].time, seen + 30min);
  EXPECT_EQ(runs[0].actor, "job: half-hourly");
  EXPECT_EQ(runs[0].message, "Ran job \"half-hourly\" on 1 server(s)");
  EXPECT_THAT(r_.Commands("a"), ElementsAre("SaveWorld"));
}

TEST_F(SchedulerTaskTest, A100SecondJobRunsEvery105Seconds) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  ASSERT_NO_FATAL_FAILURE(Jobs({every("often", "100s")}));
  ASSERT_NO_FATAL_FAILURE(StartTask());
  ASSERT_NO_FATAL_FAILURE(Step());  // Seen first.
  const WallTime seen = r_.clock.Now();
  size_t runs = 0;
  for (int tick = 1; tick <= 28; ++tick) {
    ASSERT_NO_FATAL_FAILURE(Step());
    // Runs fall on ticks 7, 14, 21 and 28, each 105 s after the one before, since 100 s is rounded
    // up to whole ticks of 15 s.
    if (tick % 7 == 0) {
      ASSERT_TRUE(r_.AwaitEvents(kEventSchedule, ++runs));
      EXPECT_EQ(r_.EventsOf(kEventSchedule).back().time, seen + tick * kSchedulerTick);
    }
    if (tick == 3) {
      // Running it by hand neither delays nor advances the schedule.
      sched_->RunJob(kRunNowActor, every("often", "100s"));
      // A run by hand publishes a schedule event as well. With the four scheduled runs this makes
      // the five expected at the end.
      ++runs;
    }
  }
  StopTask();
  EXPECT_EQ(r_.EventsOf(kEventSchedule).size(), runs);
  EXPECT_EQ(runs, 5u);
}

TEST_F(SchedulerTaskTest, TimedJobsAtTheirMinuteOnly) {
  // A Monday, a minute before the jobs' time.
  r_.clock.Advance(local(2024, 1, 1, 4, 29) - r_.clock.Now());
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  ASSERT_NO_FATAL_FAILURE(
      Jobs({at("monfri", {"04:30"}, {"mon", "fri"}), at("twice", {"04:30", "04:30"}, {}),
            at("tuesdays", {"04:30"}, {"tue"})}));
  ASSERT_NO_FATAL_FAILURE(StartTask());
  ASSERT_NO_FATAL_FAILURE(Step(4));  // 04:30:00
  // Two events, from "monfri" and "twice"; the Tuesday job stays idle on a Monday.
  ASSERT_TRUE(r_.AwaitEvents(kEventSchedule, 2));
  // Three of these ticks still lie inside 04:30 and must not fire the jobs again. StopTask then
  // waits for the job threads, so a surplus run would be in the list below.
  ASSERT_NO_FATAL_FAILURE(Step(8));  // To 04:32:00.
  StopTask();
  std::vector<std::string> runs;
  for (const Event& e : r_.EventsOf(kEventSchedule)) {
    EXPECT_EQ(e.time, local(2024, 1, 1, 4, 30));
    runs.push_back(e.message);
  }
  // The two jobs run on separate threads, so their events may come in either order.
  EXPECT_THAT(runs, ::testing::UnorderedElementsAre("Ran job \"monfri\" on 1 server(s)",
                                                    "Ran job \"twice\" on 1 server(s)"));
}

TEST_F(SchedulerTaskTest, ARestartJobAtATimeOfDayCanWaitForAnEmptyServer) {
  r_.clock.Advance(local(2024, 1, 1, 4, 29) - r_.clock.Now());
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  // Waits for an empty server, but for 30 minutes at most, and then counts down for 10.
  config::Job nightly = at("nightly", {"04:30"}, {});
  nightly.action = kActionRestart;
  nightly.countdown = "10m";
  nightly.when_empty = true;
  nightly.latest_minutes = 30;
  ASSERT_NO_FATAL_FAILURE(Jobs({nightly}));
  ASSERT_NO_FATAL_FAILURE(StartTask());
  ASSERT_NO_FATAL_FAILURE(Step(3));  // 04:29:45
  // The tick at 04:30 plans the restart, whose task then waits beside the
  // scheduler (the server, never polled, is not known to be empty).
  r_.clock.Advance(kSchedulerTick);
  ASSERT_TRUE(r_.AwaitEvents(kEventSchedule, 1));
  // Two sleepers are expected from here on, the scheduler and the task of the pending restart,
  // which is why Step with its Settle(1) is not used for this tick.
  ASSERT_TRUE(r_.clock.Settle(2));
  StopTask();
  std::optional<RestartPlan> plan = r_.Lookup("a")->CurrentView().state.restart;
  ASSERT_TRUE(plan.has_value());
  // The wait ends at 04:30 plus 30 minutes, at 05:00, and the 10 minutes of countdown put the
  // restart itself at 05:10.
  EXPECT_EQ(*plan, (RestartPlan{.at = local(2024, 1, 1, 5, 10),
                                .by = "job: nightly",
                                .when_empty = true,
                                .latest = local(2024, 1, 1, 5, 0)}));
  std::vector<Event> planned = r_.EventsOf(kEventRestart);
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].message,
            "Restart scheduled for when the server is empty (at the latest 05:00)");
  EXPECT_EQ(planned[0].actor, "job: nightly");
  EXPECT_EQ(r_.EventsOf(kEventSchedule)[0].message, "Ran job \"nightly\" on 1 server(s)");
  // Nothing was sent to the game: no countdown while the plan waits.
  EXPECT_THAT(r_.Commands("a"), IsEmpty());
}

TEST_F(SchedulerTaskTest, DisabledJobsAreNotRunByTheSchedulerButByHand) {
  ASSERT_NO_FATAL_FAILURE(Init({"a"}));
  config::Job off = every("off", "1m");
  off.enabled = false;
  ASSERT_NO_FATAL_FAILURE(Jobs({off}));
  ASSERT_NO_FATAL_FAILURE(StartTask());
  // Five minutes, several times the interval of the job.
  ASSERT_NO_FATAL_FAILURE(Step(20));
  StopTask();
  EXPECT_THAT(r_.Events(), IsEmpty());
  EXPECT_THAT(r_.Commands("a"), IsEmpty());

  // RunJob does not look at enabled; that is for the scheduler to respect.
  EXPECT_THAT(Lines(sched_->RunJob(kRunNowActor, off)), ElementsAre("a ok World Saved"));
  // The fleet's audit entry for the save comes before the event of the run.
  EXPECT_THAT(r_.Events(),
              ElementsAre("audit: save @a by alice (run now)",
                          "schedule: Ran job \"off\" on 1 server(s) by alice (run now)"));
}

TEST_F(SchedulerTaskTest, ASlowJobDelaysNoTickAndIsWaitedForOnStop) {
  ASSERT_NO_FATAL_FAILURE(Init({"a", "b"}));
  // a reads its command and never answers; only its going down ends the wait.
  r_.Ark("a").HangCommands(true);
  // Long enough that the stuck command is not ended by a timeout of its own during the test.
  r_.Lookup("a")->Rcon().SetTimeout(600s);
  config::Job stuck = every("stuck", "1m");
  stuck.servers = {"a"};
  config::Job quick = every("quick", "1m");
  quick.servers = {"b"};
  ASSERT_NO_FATAL_FAILURE(Jobs({stuck, quick}));
  ASSERT_NO_FATAL_FAILURE(StartTask());
  ASSERT_NO_FATAL_FAILURE(Step(5));  // Both are due at the fifth tick.
  // Makes sure that the command has reached a, so the job is really stuck before the ticks go on.
  ASSERT_TRUE(r_.Ark("a").WaitForCommands(1, testing::kSettleTimeout));
  ASSERT_TRUE(r_.AwaitEvents(kEventSchedule, 1));
  // The ticks go on, and quick runs again, while stuck still waits.
  ASSERT_NO_FATAL_FAILURE(Step(4));
  // Both jobs were first seen at tick 1, ran at tick 5 and are due again four ticks later, at tick
  // 9.
  ASSERT_TRUE(r_.AwaitEvents(kEventSchedule, 2));
  // A run publishes its event at its end, so stuck has reported nothing yet.
  EXPECT_THAT(r_.EventsOf(kEventError), IsEmpty());

  // The task waits for both runs of stuck (the second one queued behind
  // the first on a's RCON client), which end when a goes down.
  task_.request_stop();
  // StopTask cannot be used here, because it joins at once and would wait for a job that ends only
  // when a goes down. Stopping a has to come between the request and the join.
  r_.Ark("a").Stop();
  task_.join();
  std::vector<Event> errors = r_.EventsOf(kEventError);
  ASSERT_EQ(errors.size(), 2u);
  for (const Event& e : errors) {
    EXPECT_EQ(e.message, "Ran job \"stuck\" on 1 server(s), 1 failed");
  }
}

TEST(ManagerSchedulerTest, StartRunsTheSchedulerAndRunJobRunsAJobByHand) {
  testing::ManagerRig m;
  config::Job saver = every("saver", "1m");
  ASSERT_NO_FATAL_FAILURE(m.Start({saver}));
  const WallTime start = m.clock.Now();
  // Tick 1 sees the job and tick 5, 60 seconds later, runs it.
  for (int tick = 1; tick <= 5; ++tick) ASSERT_NO_FATAL_FAILURE(m.Step(kSchedulerTick));
  ASSERT_TRUE(m.AwaitEvents(kEventSchedule, 1));
  std::vector<Event> runs = m.EventsOf(kEventSchedule);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].actor, "job: saver");
  EXPECT_EQ(runs[0].time, start + 5 * kSchedulerTick);

  // By hand the job runs to its end inside the call, so its event can be read right away without
  // waiting.
  EXPECT_THAT(Lines(m.mgr->RunJob(kRunNowActor, saver)), ElementsAre("a ok World Saved"));
  runs = m.EventsOf(kEventSchedule);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].actor, kRunNowActor);
}

}  // namespace
}  // namespace tw::manager
