// The plan runner on its own, through the narrow faces of an instance: a
// console that records what is sent, a watch-loop state the test sets, and
// task threads of the test's. The plans' and starts' behaviour against a
// simulated server is in restart_plan_test.cpp and auto_start_test.cpp; here
// is what only these seams show: how a plan's wait for an empty server meets
// the poll that empties it.

#include "manager/plan_runner.h"

#include <functional>
#include <list>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/mutex.h"
#include "support/manager_fixture.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// Records every command and answers each with the game's empty reply.
class RecordingConsole final : public Console {
 public:
  Result<std::string> Send(std::string_view command) override TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    sent_.emplace_back(command);
    return std::string("Server received, But no response!! ");
  }
  // The plans whisper nothing the tests look at.
  void Whisper(std::string_view, std::string_view, std::string_view) override {}
  std::vector<std::string> Sent() const TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return sent_;
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> sent_ TW_GUARDED_BY(mu_);
};

// The watch loop's state as the test sets it. A hook may run once, right
// after the first look at the facts has copied them: a poll that comes just
// after a look.
class SetState final : public WatchedState {
 public:
  WatchedFacts Facts() const override TW_EXCLUDES(mu_) {
    WatchedFacts facts;
    std::function<void()> hook;
    {
      MutexLock lock(mu_);
      facts = facts_;
      hook = std::exchange(after_look_, nullptr);
    }
    if (hook) hook();
    return facts;
  }
  void ShowPlan(const std::optional<RestartPlan>&) override {}
  void SetHeld(bool) override {}
  bool QueryAnswers() const override { return false; }

  void Set(const WatchedFacts& facts) TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    facts_ = facts;
  }
  void AfterFirstLook(std::function<void()> hook) TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    after_look_ = std::move(hook);
  }

 private:
  mutable Mutex mu_;
  WatchedFacts facts_ TW_GUARDED_BY(mu_);
  mutable std::function<void()> after_look_ TW_GUARDED_BY(mu_);
};

// Task threads as an instance keeps them: Stop raises every task's stop
// and joins them.
class TestTasks final : public TaskStarter {
 public:
  void StartTask(std::function<void(std::stop_token)> fn, std::stop_source cancel) override {
    threads_.emplace_back(
        [fn = std::move(fn), cancel = std::move(cancel), stop = stop_.get_token()]() mutable {
          std::stop_callback link(stop, [&cancel] { cancel.request_stop(); });
          fn(cancel.get_token());
        });
  }
  std::stop_token Token() const { return stop_.get_token(); }
  void Stop() {
    stop_.request_stop();
    threads_.clear();
  }

 private:
  std::stop_source stop_;
  // Only the test thread starts plans here, so the list needs no lock.
  std::list<std::jthread> threads_;
};

constexpr WatchedFacts kOnlineWithPlayers{
    .online = true, .players = 2, .health = Health::kOk, .offline_since = {}};
constexpr WatchedFacts kOnlineEmpty{
    .online = true, .seen_empty = true, .players = 0, .health = Health::kOk, .offline_since = {}};

class PlanRunnerTest : public ::testing::Test {
 protected:
  PlanRunnerTest() { settings_.id = "island"; }
  ~PlanRunnerTest() override { tasks_.Stop(); }

  testing::StepClock clock_;
  testing::ManagerEnv env_{clock_};
  config::Server settings_;
  RecordingConsole console_;
  SetState state_;
  TestTasks tasks_;
  PlanRunner runner_{env_.services(), settings_, console_, state_, tasks_, tasks_.Token()};
};

TEST_F(PlanRunnerTest, APollThatEmptiesTheServerJustAfterTheWaitLooksWakesIt) {
  state_.Set(kOnlineWithPlayers);
  std::optional<std::string> whisper;
  // The poll finds the server empty between the wait's look and its sleep:
  // the wake it raises must already be armed, or the plan sleeps on until
  // its latest moment.
  state_.AfterFirstLook([&] {
    state_.Set(kOnlineEmpty);
    whisper = runner_.AfterPoll(true);
  });
  ASSERT_TRUE(runner_.Schedule("alice", 5min, "", true, {.on = true, .latest = 30min}).ok());

  // Without the clock moving, the plan finds the server empty and saves;
  // then it sleeps through the pause before the exit.
  ASSERT_TRUE(clock_.Settle(1));
  EXPECT_TRUE(whisper.has_value());
  EXPECT_THAT(console_.Sent(), Contains("SaveWorld"));
  EXPECT_THAT(console_.Sent(), Not(Contains("DoExit")));
}

}  // namespace
}  // namespace tw::manager
