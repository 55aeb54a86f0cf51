#pragma once

// The plan runner of one server: the restarts and shutdowns that staff
// schedule with an in-game countdown (or for when the server is empty), and
// the runs of the start command, by staff, by a plan after its exit or by
// the automatic start of a server that stays down. It keeps the pending plan
// and what refuses a second start (a run under way, the boot grace after one
// that succeeded, the spacing of automatic starts).
//
// Ownership: the Instance of the server owns its PlanRunner, made with it;
// the runner holds references to the manager's Services, to the instance's
// settings and to three faces of the instance (its Console, its WatchedState
// and its TaskStarter), all of which outlive it, and a stop token of the
// instance's stop.
//
// Threads: Schedule, Cancel, StartStopped and Start may be called from any
// thread at any time; AfterPoll and MaybeAutoStart only from the instance's
// loop thread. Each plan runs on a task thread that the TaskStarter gives it
// and the instance's stop joins; every wait of a plan ends at the plan's
// cancellation or the instance's stop.
//
// Locks: mu_ guards the plan and start state below it. It is taken in short
// steps, never across an RCON exchange, a query or a run of the start
// command. Lock order: PlanRunner::mu_ before Instance::mu_ (WatchedState's
// calls take it) before the hub's lock and the task list's lock. The runner
// writes the view's restart and held fields (WatchedState::ShowPlan,
// SetHeld) only with mu_ held, so the view always shows them as the runner
// decided them. Cancel holds mu_ across the whole cancellation, including
// its publish, so that a cancellation and a plan scheduled right after it
// are published in that order. The watch loop never holds Instance::mu_
// while it calls in here: a poll that finds the server empty wakes a plan's
// wait (AfterPoll) once it has released it. The wait arms its wake before it
// looks at the state, so a poll that empties the server after the look
// still finds the wake armed.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/duration.h"
#include "base/mutex.h"
#include "base/status.h"
#include "config/config.h"
#include "manager/action.h"
#include "manager/chat_watch.h"
#include "manager/health.h"
#include "manager/restart_plan.h"
#include "manager/services.h"

namespace tw::manager {

// What the plan runner reads of the watch loop's state, copied together.
struct WatchedFacts {
  bool online = false;
  bool held = false;
  // The last poll found the server online and empty: it read an empty
  // player list and, with a query port, the query counted nobody.
  bool seen_empty = false;
  int players = 0;  // The players listed.
  Health health{};
  std::optional<WallTime> offline_since;
};

// The watch loop's state as the plan runner reaches it; the server's
// Instance implements it. Each call takes Instance::mu_ for itself.
class WatchedState {
 public:
  virtual WatchedFacts Facts() const = 0;
  // Shows `plan` as the server's pending plan in its view (none: no plan).
  virtual void ShowPlan(const std::optional<RestartPlan>& plan) = 0;
  // Sets whether the server is held down in its view.
  virtual void SetHeld(bool held) = 0;
  // Whether the server's query port answers now; false without one.
  virtual bool QueryAnswers() const = 0;

 protected:
  ~WatchedState() = default;
};

// Starts the instance's task threads; the server's Instance implements it.
class TaskStarter {
 public:
  // Runs `fn` on a task thread that the instance's stop joins. `fn` gets a
  // stop token that is raised by `cancel` or by the instance's stop.
  virtual void StartTask(std::function<void(std::stop_token)> fn, std::stop_source cancel) = 0;

 protected:
  ~TaskStarter() = default;
};

// What refuses a run of the start command with kStartUnderWay.
enum class StartCheck {
  kNone,     // Nothing: a start by force.
  kRunning,  // Another run under way (a plan's start after its own exit).
  // Another run under way, or the boot grace (kAutoStartSpacing) after the
  // end of a run that succeeded: the game boots for minutes while its
  // health still shows it down, and a second copy must not start.
  kGrace,
};

class PlanRunner {
 public:
  // The runner of the server `settings`, which sends through `console`,
  // reads and shows the state through `watched`, runs its plans through
  // `tasks` and kills a running start command at `stop`.
  PlanRunner(Services& services, const config::Server& settings, Console& console,
             WatchedState& watched, TaskStarter& tasks, std::stop_token stop);
  PlanRunner(const PlanRunner&) = delete;
  PlanRunner& operator=(const PlanRunner&) = delete;

  // Instance::ScheduleRestart: plans a restart or shutdown, publishes it and
  // starts its task.
  Status Schedule(std::string_view actor, Nanos delay, std::string_view reason, bool shutdown,
                  EmptyWait when_empty) TW_EXCLUDES(mu_);
  // Instance::CancelRestart: cancels the pending plan, tells the players and
  // publishes the cancellation.
  Status Cancel(std::string_view actor) TW_EXCLUDES(mu_);

  // Instance::StartStopped: the start command unless the server may be
  // running (or `force`).
  ActionOutcome StartStopped(std::string_view actor, bool force) TW_EXCLUDES(mu_);
  // Instance::Start: runs the start command for `actor` unless `check`
  // refuses.
  ActionOutcome Start(std::string_view actor, StartCheck check) TW_EXCLUDES(mu_);

  // After a poll that read the player list: wakes a plan waiting for an
  // empty server when the poll found it `empty`. Returns the whisper for the
  // players who joined at that poll while a plan waits, if one does. Call
  // without Instance::mu_ held.
  std::optional<std::string> AfterPoll(bool empty) TW_EXCLUDES(mu_);
  // After a failed poll: runs the start command of a server that has been
  // down long enough, is not held, was not started lately and is not in a
  // start's boot grace. Call without Instance::mu_ held.
  void MaybeAutoStart() TW_EXCLUDES(mu_);

 private:
  // The task of one plan: the countdown, the save and exit, and the hold or
  // the start. `at` is the plan's moment on the monotonic clock; `cancel` is
  // raised by Cancel or the instance's stop.
  void runPlan(const std::shared_ptr<const RestartPlan>& plan, Clock::Mono at,
               std::stop_token cancel);
  // How a plan's wait for an empty server ended.
  enum class EmptyWaitEnd { kCancelled, kEmpty, kLatest };
  // Waits until a poll finds the server online and empty, `latest` passes,
  // or `cancel` is raised.
  EmptyWaitEnd waitForEmpty(Clock::Mono latest, const std::stop_token& cancel) TW_EXCLUDES(mu_);
  // How the wait ends now, if it does: `cancel` raised, the server seen
  // empty or `latest` passed.
  std::optional<EmptyWaitEnd> emptyWaitEnd(Clock::Mono latest, const std::stop_token& cancel) const;
  // The plan at the end of its wait for an empty server, with players still
  // online: shows and publishes the countdown of `delay` that begins now.
  void startCountdown(const std::shared_ptr<const RestartPlan>& plan, Nanos delay) TW_EXCLUDES(mu_);
  // Saves, exits, and holds the server or starts it again. `empty` says the
  // plan found the server empty (its own event instead of the saving one).
  void carryOut(const std::shared_ptr<const RestartPlan>& plan, bool empty,
                const std::stop_token& cancel) TW_EXCLUDES(mu_);
  // Whether the server still answers RCON or its query port.
  bool stillRunning();
  // Broadcasts that the plan happens `remaining` from now.
  void announce(const RestartPlan& plan, Nanos remaining);
  // Clears the pending plan if it is still `plan`.
  void finishPlan(const std::shared_ptr<const RestartPlan>& plan) TW_EXCLUDES(mu_);
  // Whether `check` refuses a run of the start command at `now`.
  bool startRefused(StartCheck check, Clock::Mono now) const TW_REQUIRES(mu_);
  // Notes a run of the start command beginning at `now`, which runStart then
  // carries out: clears Held.
  void beginStart(Clock::Mono now) TW_REQUIRES(mu_);
  // Runs the start command that beginStart noted, notes its end and
  // publishes its event.
  ActionOutcome runStart(std::string_view actor) TW_EXCLUDES(mu_);

  Services& svc_;
  const config::Server& cfg_;  // The instance's settings, which never change.
  Console& console_;
  WatchedState& watched_;
  TaskStarter& tasks_;
  const std::stop_token stop_;  // The instance's stop.

  mutable Mutex mu_;
  // The pending plan, shared with its task; the view shows its copy.
  std::shared_ptr<const RestartPlan> plan_ TW_GUARDED_BY(mu_);
  // Cancels plan_'s task.
  std::stop_source plan_cancel_ TW_GUARDED_BY(mu_){std::nostopstate};
  // plan_ is saving and exiting; no cancel now.
  bool plan_under_way_ TW_GUARDED_BY(mu_) = false;
  // Armed by a plan waiting for an empty server and raised by a poll that
  // finds it so; no state otherwise.
  std::stop_source empty_wake_ TW_GUARDED_BY(mu_){std::nostopstate};
  // The start command last began to run; automatic starts keep
  // kAutoStartSpacing from it, whatever the run's outcome.
  std::optional<Clock::Mono> auto_started_ TW_GUARDED_BY(mu_);
  // Runs of the start command under way.
  int starts_running_ TW_GUARDED_BY(mu_) = 0;
  // The end of the last run of the start command that succeeded; the boot
  // grace counts from it.
  std::optional<Clock::Mono> started_ok_ TW_GUARDED_BY(mu_);
};

}  // namespace tw::manager
