// The Instance's restart and shutdown plans, runs of the start command and
// automatic starts (declared in instance.h).

#include "manager/instance.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ark/console.h"
#include "manager/action.h"
#include "manager/event.h"
#include "manager/health.h"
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
                                 bool shutdown, EmptyWait when_empty) {
  if (delay < Nanos::zero() || delay > kMaxPlanDelay) return Error(std::string(kDelayOutOfRange));
  if (when_empty.on &&
      (when_empty.latest < kLeastEmptyWait || when_empty.latest > kMostEmptyWait)) {
    return Error(std::string(kLatestOutOfRange));
  }
  // A plan that waits counts its delay from the end of the wait.
  const Nanos wait = when_empty.on ? when_empty.latest : Nanos::zero();
  const WallTime now = svc_.clock.Now();
  auto plan = std::make_shared<const RestartPlan>(RestartPlan{
      .at = now + wait + delay,
      .by = std::string(actor),
      .reason = ark::Clean(reason),
      .stop = shutdown,
      .when_empty = when_empty.on,
      .latest = when_empty.on ? std::optional<WallTime>(now + wait) : std::nullopt,
  });
  const Clock::Mono at = svc_.clock.Monotonic() + wait + delay;
  std::stop_source cancel;
  {
    ChangeLock lock(*this);
    if (plan_) return Error(std::string(kPlanPending));
    plan_ = plan;
    plan_cancel_ = cancel;
    st_.restart = *plan;
  }
  svc_.hub.Publish(planEvent(
      cfg_.id, kEventRestart, actor,
      plan->when_empty ? WhenEmptyScheduledMessage(*plan) : ScheduledMessage(*plan, delay)));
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
  if (plan->when_empty) {
    const Nanos delay = plan->at - *plan->latest;
    switch (waitForEmpty(at - delay, cancel)) {
      case EmptyWaitEnd::kCancelled:
        return finishPlan(plan);
      case EmptyWaitEnd::kEmpty:
        return carryOut(plan, true, cancel);
      case EmptyWaitEnd::kLatest:
        break;
    }
    // From here on a plain countdown, which the view shows as one.
    at = clock.Monotonic() + delay;
    int online = 0;
    {
      ChangeLock lock(*this);
      online = static_cast<int>(st_.players.size());
      if (plan_ == plan) {
        st_.restart = RestartPlan{
            .at = clock.Now() + delay, .by = plan->by, .reason = plan->reason, .stop = plan->stop};
      }
    }
    svc_.hub.Publish(planEvent(cfg_.id, kEventRestart, plan->by,
                               StillOnlineMessage(online, clock.Now(), delay)));
  }
  const Countdown countdown = CountdownFor(at - clock.Monotonic());
  if (countdown.announce_now && !cancel.stop_requested()) announce(*plan, at - clock.Monotonic());
  for (Nanos warning : countdown.warnings) {
    if (!clock.SleepUntil(at - warning, cancel)) return finishPlan(plan);
    announce(*plan, warning);
  }
  if (!clock.SleepUntil(at, cancel)) return finishPlan(plan);
  carryOut(plan, false, cancel);
}

Instance::EmptyWaitEnd Instance::waitForEmpty(Clock::Mono latest, const std::stop_token& cancel) {
  Clock& clock = svc_.clock;
  for (;;) {
    // A fresh wake for every round: a raised one cannot be lowered again.
    std::stop_source wake;
    std::stop_callback link(cancel, [&wake] { wake.request_stop(); });
    {
      MutexLock lock(mu_);
      if (cancel.stop_requested()) return EmptyWaitEnd::kCancelled;
      if (seenEmpty()) return EmptyWaitEnd::kEmpty;
      if (clock.Monotonic() >= latest) return EmptyWaitEnd::kLatest;
      empty_wake_ = wake;
    }
    clock.SleepUntil(latest, wake.get_token());
    MutexLock lock(mu_);
    // A newer plan may have put its own wake there meanwhile.
    if (empty_wake_ == wake) empty_wake_ = std::stop_source(std::nostopstate);
  }
}

void Instance::carryOut(const std::shared_ptr<const RestartPlan>& plan, bool empty,
                        const std::stop_token& cancel) {
  Clock& clock = svc_.clock;
  bool cancelled = false;
  {
    // A cancel that came first wins. From here on CancelRestart refuses:
    // the world is saved, the server told to exit and, for a restart,
    // started again; only the instance's own stop ends the plan.
    ChangeLock lock(*this);
    cancelled = cancel.stop_requested();
    if (!cancelled) {
      plan_under_way_ = true;
      // The view shows a plan that found the server empty as carried out now.
      if (empty && plan_ == plan) {
        st_.restart = RestartPlan{
            .at = clock.Now(), .by = plan->by, .reason = plan->reason, .stop = plan->stop};
      }
    }
  }
  if (cancelled) return finishPlan(plan);
  svc_.hub.Publish(planEvent(cfg_.id, kEventRestart, plan->by,
                             empty ? EmptyNowMessage(*plan) : SavingMessage(*plan)));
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
  // starting it again. It is down only when neither RCON nor the query
  // answers: a game whose console went deaf still runs.
  const Clock::Mono watch_end = clock.Monotonic() + kOfflineWatch;
  bool seen_down = false;
  while (clock.Monotonic() < watch_end) {
    if (!clock.SleepUntil(std::min(clock.Monotonic() + kOfflineLook, watch_end), cancel)) {
      return finishPlan(plan);
    }
    ReaderLock lock(mu_);
    if (!MayBeRunning(st_.health)) {
      seen_down = true;
      break;
    }
  }
  if (!clock.SleepFor(kStartPause, cancel)) return finishPlan(plan);
  // A server never seen going down may still run: starting it would make a
  // second copy on the same ports and save files.
  if (!seen_down && stillRunning()) {
    svc_.hub.Publish(
        planEvent(cfg_.id, kEventError, plan->by, std::string(kDidNotStopMessage)));
    return finishPlan(plan);
  }
  // The plan took the server down itself, so an earlier start's boot grace
  // is over; only a start still running keeps this one from running too.
  (void)Start(plan->by, StartCheck::kRunning);
  finishPlan(plan);
}

bool Instance::stillRunning() { return stillAnswers(*rc_) || queryInfo().has_value(); }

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

ActionOutcome Instance::StartStopped(std::string_view actor, bool force) {
  if (force) return Start(actor, StartCheck::kNone);
  if (!cfg_.start_command.empty()) {
    ReaderLock lock(mu_);
    if (MayBeRunning(st_.health)) return {.output = "", .status = Error(std::string(kServerRunning))};
  }
  return Start(actor, StartCheck::kGrace);
}

ActionOutcome Instance::Start(std::string_view actor, StartCheck check) {
  if (cfg_.start_command.empty()) {
    return {.output = "", .status = Error(std::string(kNoStartCommand))};
  }
  {
    ChangeLock lock(*this);
    const Clock::Mono now = svc_.clock.Monotonic();
    if (startRefused(check, now)) {
      return {.output = "", .status = Error(std::string(kStartUnderWay))};
    }
    beginStart(now);
  }
  return runStart(actor);
}

bool Instance::startRefused(StartCheck check, Clock::Mono now) const {
  if (check == StartCheck::kNone) return false;
  if (starts_running_ > 0) return true;
  return check == StartCheck::kGrace && started_ok_ && now - *started_ok_ < kAutoStartSpacing;
}

void Instance::beginStart(Clock::Mono now) {
  ++starts_running_;
  st_.held = false;
  auto_started_ = now;
}

ActionOutcome Instance::runStart(std::string_view actor) {
  ProcessOutcome run = RunShell(cfg_.start_command, stop_.get_token());
  {
    // Neither field is part of the view.
    MutexLock lock(mu_);
    --starts_running_;
    // A run that failed boots nothing to wait for: staff may try again at
    // once. Automatic starts still keep their spacing from it.
    if (run.status.ok()) started_ok_ = svc_.clock.Monotonic();
  }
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
    // The checks and the note of the run under one lock: a start by staff
    // in between would otherwise run the command a second time.
    ChangeLock lock(*this);
    // A game that still answers its query runs, with a deaf console.
    if (st_.online || st_.held || !st_.offline_since || st_.health == kHealthRconDown) return;
    // Whole seconds against whole seconds: any setting compares without
    // overflow.
    if (std::chrono::floor<std::chrono::seconds>(now - *st_.offline_since) < after) return;
    if (auto_started_ && mono - *auto_started_ < kAutoStartSpacing) return;
    if (startRefused(StartCheck::kGrace, mono)) return;
    beginStart(mono);
  }
  // The loop polls no further until the command has finished.
  (void)runStart(kAutoStartActor);
}

}  // namespace tw::manager
