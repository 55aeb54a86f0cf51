// The Instance's restart and shutdown plans, runs of the start command and
// automatic starts (declared in instance.h).

#include "manager/instance.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ark/console.h"
#include "manager/event.h"
#include "manager/hub.h"
#include "manager/restart_plan.h"
#include "manager/start_command.h"

namespace tw::manager {
namespace {

constexpr char kSaveWorld[] = "SaveWorld";
constexpr char kDoExit[] = "DoExit";
// Asked of a server after its exit to learn whether it still runs.
constexpr char kStillUpProbe[] = "ListPlayers";

Event planEvent(const std::string& server, const char* type, std::string_view actor,
                std::string message) {
  Event e;
  e.server = server;
  e.type = type;
  e.actor = std::string(actor);
  e.message = std::move(message);
  return e;
}

// Whether the server still answers over RCON. A refused password is an
// answer too: whoever refuses it is running.
bool stillAnswers(rcon::Client& rc) {
  Result<std::string> reply = rc.Exec(kStillUpProbe);
  return reply.ok() || reply.error().IsWrongPassword();
}

}  // namespace

Status Instance::ScheduleRestart(std::string_view actor, Nanos delay, std::string_view reason,
                                 bool shutdown) {
  if (delay < Nanos::zero() || delay > kMaxPlanDelay) return Error(std::string(kDelayOutOfRange));
  auto plan = std::make_shared<const RestartPlan>(RestartPlan{
      .at = svc_.clock.Now() + delay,
      .by = std::string(actor),
      .reason = ark::Clean(reason),
      .stop = shutdown,
  });
  const Clock::Mono at = svc_.clock.Monotonic() + delay;
  std::stop_source cancel;
  {
    ChangeLock lock(*this);
    if (plan_) return Error(std::string(kPlanPending));
    plan_ = plan;
    plan_cancel_ = cancel;
    st_.restart = *plan;
  }
  svc_.hub.Publish(planEvent(cfg_.id, kEventRestart, actor, ScheduledMessage(*plan, delay)));
  startTask([this, plan, at](std::stop_token stop) { runPlan(plan, at, std::move(stop)); },
            std::move(cancel));
  return Status();
}

Status Instance::CancelRestart(std::string_view actor) {
  ChangeLock lock(*this);
  if (!plan_) return Error(std::string(kNoPlan));
  if (plan_under_way_) return Error(std::string(kPlanUnderWay));
  plan_cancel_.request_stop();
  plan_.reset();
  plan_cancel_ = std::stop_source(std::nostopstate);
  st_.restart.reset();
  startTask([this](std::stop_token stop) {
    if (stop.stop_requested()) return;
    Result<std::string> command = ark::Broadcast(kCancelledBroadcast);
    // The notice is best effort, like every countdown broadcast.
    if (command) (void)rc_->Exec(*command);
  });
  // Published under the lock so that the cancellation and a new plan made
  // right after it appear in that order.
  svc_.hub.Publish(planEvent(cfg_.id, kEventRestart, actor, std::string(kCancelledMessage)));
  return Status();
}

void Instance::runPlan(const std::shared_ptr<const RestartPlan>& plan, Clock::Mono at,
                       std::stop_token cancel) {
  Clock& clock = svc_.clock;
  const Countdown countdown = CountdownFor(at - clock.Monotonic());
  if (countdown.announce_now && !cancel.stop_requested()) announce(*plan, at - clock.Monotonic());
  for (Nanos warning : countdown.warnings) {
    if (!clock.SleepUntil(at - warning, cancel)) return finishPlan(plan);
    announce(*plan, warning);
  }
  if (!clock.SleepUntil(at, cancel)) return finishPlan(plan);
  {
    // A cancel that came first wins. From here on CancelRestart refuses:
    // the world is saved, the server told to exit and, for a restart,
    // started again; only the instance's own stop ends the plan.
    MutexLock lock(mu_);
    const bool cancelled = cancel.stop_requested();
    if (!cancelled) plan_under_way_ = true;
    lock.Unlock();
    if (cancelled) return finishPlan(plan);
  }
  svc_.hub.Publish(planEvent(cfg_.id, kEventRestart, plan->by, SavingMessage(*plan)));
  (void)rc_->Exec(kSaveWorld);
  if (!clock.SleepFor(kSavePause, stop_.get_token())) return finishPlan(plan);
  (void)rc_->Exec(kDoExit);

  if (plan->stop) {
    {
      ChangeLock lock(*this);
      st_.held = true;
    }
    return finishPlan(plan);
  }
  if (cfg_.start_command.empty()) return finishPlan(plan);

  // Give the server time to go down, as the watch loop sees it, before
  // starting it again.
  const Clock::Mono watch_end = clock.Monotonic() + kOfflineWatch;
  bool seen_offline = false;
  while (clock.Monotonic() < watch_end) {
    if (!clock.SleepUntil(std::min(clock.Monotonic() + kOfflineLook, watch_end), cancel)) {
      return finishPlan(plan);
    }
    ReaderLock lock(mu_);
    if (!st_.online) {
      seen_offline = true;
      break;
    }
  }
  if (!clock.SleepFor(kStartPause, cancel)) return finishPlan(plan);
  // A server never seen going down may still run: starting it would make a
  // second copy on the same ports and save files.
  if (!seen_offline && stillAnswers(*rc_)) {
    svc_.hub.Publish(
        planEvent(cfg_.id, kEventError, plan->by, std::string(kDidNotStopMessage)));
    return finishPlan(plan);
  }
  (void)Start(plan->by);
  finishPlan(plan);
}

void Instance::announce(const RestartPlan& plan, Nanos remaining) {
  Result<std::string> command = ark::Broadcast(AnnouncementText(plan, remaining));
  if (command) (void)rc_->Exec(*command);
}

void Instance::finishPlan(const std::shared_ptr<const RestartPlan>& plan) {
  ChangeLock lock(*this);
  // A plan cancelled meanwhile may already have been replaced by a new one,
  // which this task must leave alone.
  if (plan_ != plan) return;
  plan_.reset();
  plan_under_way_ = false;
  plan_cancel_ = std::stop_source(std::nostopstate);
  st_.restart.reset();
}

ActionOutcome Instance::Start(std::string_view actor) {
  if (cfg_.start_command.empty()) {
    return {.output = "", .status = Error(std::string(kNoStartCommand))};
  }
  {
    ChangeLock lock(*this);
    st_.held = false;
    auto_started_ = svc_.clock.Monotonic();
  }
  ProcessOutcome run = RunShell(cfg_.start_command, stop_.get_token());
  if (!run.status.ok()) {
    svc_.hub.Publish(planEvent(
        cfg_.id, kEventError, actor,
        fmt::format("Start command failed: {} {}", run.status.message(), run.output)));
    return {.output = std::move(run.output), .status = std::move(run.status)};
  }
  svc_.hub.Publish(planEvent(cfg_.id, kEventStart, actor, "Ran the start command"));
  return {.output = std::move(run.output), .status = Status()};
}

void Instance::maybeAutoStart() {
  if (!cfg_.auto_start || cfg_.start_command.empty()) return;
  const std::chrono::seconds after = cfg_.auto_start_sec > 0
                                         ? std::chrono::seconds(cfg_.auto_start_sec)
                                         : kAutoStartAfter;
  const WallTime now = svc_.clock.Now();
  const Clock::Mono mono = svc_.clock.Monotonic();
  {
    ReaderLock lock(mu_);
    if (st_.online || st_.held || !st_.offline_since) return;
    // Whole seconds against whole seconds: any setting compares without
    // overflow.
    if (std::chrono::floor<std::chrono::seconds>(now - *st_.offline_since) < after) return;
    if (auto_started_ && mono - *auto_started_ < kAutoStartSpacing) return;
  }
  // The loop polls no further until the command has finished.
  (void)Start(kAutoStartActor);
}

}  // namespace tw::manager
