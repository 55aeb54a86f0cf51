#include "manager/plan_runner.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "ark/console.h"
#include "manager/event.h"
#include "manager/hub.h"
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

// Whether a reply to kStillUpProbe shows the server running. A refused
// password is an answer too: whoever refuses it is running.
bool answered(const Result<std::string>& reply) {
  return reply.ok() || reply.error().IsWrongPassword();
}

// `plan` as the view shows it once it counts down to `at`: a plain plan,
// without the wait for an empty server.
RestartPlan plainAt(const RestartPlan& plan, WallTime at) {
  return RestartPlan{.at = at, .by = plan.by, .reason = plan.reason, .stop = plan.stop};
}

}  // namespace

PlanRunner::PlanRunner(Services& services, const config::Server& settings, Console& console,
                       WatchedState& watched, TaskStarter& tasks, std::stop_token stop)
    : svc_(services),
      cfg_(settings),
      console_(console),
      watched_(watched),
      tasks_(tasks),
      stop_(std::move(stop)) {}

Status PlanRunner::Schedule(std::string_view actor, Nanos delay, std::string_view reason,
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
    MutexLock lock(mu_);
    if (plan_) return Error(std::string(kPlanPending));
    plan_ = plan;
    plan_cancel_ = cancel;
    watched_.ShowPlan(*plan);
  }
  svc_.hub.Publish(planEvent(
      cfg_.id, kEventRestart, actor,
      plan->when_empty ? WhenEmptyScheduledMessage(*plan) : ScheduledMessage(*plan, delay)));
  tasks_.StartTask([this, plan, at](std::stop_token stop) { runPlan(plan, at, std::move(stop)); },
                   std::move(cancel));
  return Status();
}

Status PlanRunner::Cancel(std::string_view actor) {
  MutexLock lock(mu_);
  if (!plan_) return Error(std::string(kNoPlan));
  if (plan_under_way_) return Error(std::string(kPlanUnderWay));
  plan_cancel_.request_stop();
  plan_.reset();
  plan_cancel_ = std::stop_source(std::nostopstate);
  watched_.ShowPlan(std::nullopt);
  tasks_.StartTask(
      [this](std::stop_token stop) {
        if (stop.stop_requested()) return;
        Result<std::string> command = ark::Broadcast(kCancelledBroadcast);
        // The notice is best effort, like every countdown broadcast.
        if (command) (void)console_.Send(*command);
      },
      std::stop_source());
  // Published under the lock so that the cancellation and a new plan made
  // right after it appear in that order.
  svc_.hub.Publish(planEvent(cfg_.id, kEventRestart, actor, std::string(kCancelledMessage)));
  return Status();
}

std::optional<std::string> PlanRunner::AfterPoll(bool empty) {
  MutexLock lock(mu_);
  // A plan waiting for an empty server is woken by the poll that finds it
  // so, and whispers the players who join while it waits.
  if (!empty_wake_.stop_possible() || !plan_) return std::nullopt;
  if (empty) empty_wake_.request_stop();
  return WhenEmptyWhisper(*plan_);
}

void PlanRunner::runPlan(const std::shared_ptr<const RestartPlan>& plan, Clock::Mono at,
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
    at = clock.Monotonic() + delay;
    startCountdown(plan, delay);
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

PlanRunner::EmptyWaitEnd PlanRunner::waitForEmpty(Clock::Mono latest,
                                                  const std::stop_token& cancel) {
  for (;;) {
    // A fresh wake for every round: a raised one cannot be lowered again.
    std::stop_source wake;
    std::stop_callback link(cancel, [&wake] { wake.request_stop(); });
    // Armed before the look at the state: a poll that empties the server
    // after the look raises it.
    {
      MutexLock lock(mu_);
      empty_wake_ = wake;
    }
    const std::optional<EmptyWaitEnd> end = emptyWaitEnd(latest, cancel);
    if (!end) svc_.clock.SleepUntil(latest, wake.get_token());
    {
      MutexLock lock(mu_);
      // A newer plan may have put its own wake there meanwhile.
      if (empty_wake_ == wake) empty_wake_ = std::stop_source(std::nostopstate);
    }
    if (end) return *end;
  }
}

std::optional<PlanRunner::EmptyWaitEnd> PlanRunner::emptyWaitEnd(
    Clock::Mono latest, const std::stop_token& cancel) const {
  if (cancel.stop_requested()) return EmptyWaitEnd::kCancelled;
  if (watched_.Facts().seen_empty) return EmptyWaitEnd::kEmpty;
  if (svc_.clock.Monotonic() >= latest) return EmptyWaitEnd::kLatest;
  return std::nullopt;
}

void PlanRunner::startCountdown(const std::shared_ptr<const RestartPlan>& plan, Nanos delay) {
  Clock& clock = svc_.clock;
  const int online = watched_.Facts().players;
  {
    // From here on a plain countdown, which the view shows as one.
    MutexLock lock(mu_);
    if (plan_ == plan) watched_.ShowPlan(plainAt(*plan, clock.Now() + delay));
  }
  svc_.hub.Publish(
      planEvent(cfg_.id, kEventRestart, plan->by, StillOnlineMessage(online, clock.Now(), delay)));
}

void PlanRunner::carryOut(const std::shared_ptr<const RestartPlan>& plan, bool empty,
                          const std::stop_token& cancel) {
  Clock& clock = svc_.clock;
  bool cancelled = false;
  {
    // A cancel that came first wins. From here on Cancel refuses: the world
    // is saved, the server told to exit and, for a restart, started again;
    // only the instance's own stop ends the plan.
    MutexLock lock(mu_);
    cancelled = cancel.stop_requested();
    if (!cancelled) {
      plan_under_way_ = true;
      // The view shows a plan that found the server empty as carried out now.
      if (empty && plan_ == plan) watched_.ShowPlan(plainAt(*plan, clock.Now()));
    }
  }
  if (cancelled) return finishPlan(plan);
  svc_.hub.Publish(planEvent(cfg_.id, kEventRestart, plan->by,
                             empty ? EmptyNowMessage(*plan) : SavingMessage(*plan)));
  (void)console_.Send(kSaveWorld);
  if (!clock.SleepFor(kSavePause, stop_)) return finishPlan(plan);
  (void)console_.Send(kDoExit);

  if (plan->stop) {
    {
      // Under the lock, as the start that clears it, so that an automatic
      // start decides on Held as it stands.
      MutexLock lock(mu_);
      watched_.SetHeld(true);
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
    if (!MayBeRunning(watched_.Facts().health)) {
      seen_down = true;
      break;
    }
  }
  if (!clock.SleepFor(kStartPause, cancel)) return finishPlan(plan);
  // A server never seen going down may still run: starting it would make a
  // second copy on the same ports and save files.
  if (!seen_down && stillRunning()) {
    svc_.hub.Publish(planEvent(cfg_.id, kEventError, plan->by, std::string(kDidNotStopMessage)));
    return finishPlan(plan);
  }
  // The plan took the server down itself, so an earlier start's boot grace
  // is over; only a start still running keeps this one from running too.
  (void)Start(plan->by, StartCheck::kRunning);
  finishPlan(plan);
}

bool PlanRunner::stillRunning() {
  return answered(console_.Send(kStillUpProbe)) || watched_.QueryAnswers();
}

void PlanRunner::announce(const RestartPlan& plan, Nanos remaining) {
  Result<std::string> command = ark::Broadcast(AnnouncementText(plan, remaining));
  if (command) (void)console_.Send(*command);
}

void PlanRunner::finishPlan(const std::shared_ptr<const RestartPlan>& plan) {
  MutexLock lock(mu_);
  // A plan cancelled meanwhile may already have been replaced by a new one,
  // which this task must leave alone.
  if (plan_ != plan) return;
  plan_.reset();
  plan_under_way_ = false;
  plan_cancel_ = std::stop_source(std::nostopstate);
  watched_.ShowPlan(std::nullopt);
}

ActionOutcome PlanRunner::StartStopped(std::string_view actor, bool force) {
  if (force) return Start(actor, StartCheck::kNone);
  if (!cfg_.start_command.empty() && MayBeRunning(watched_.Facts().health)) {
    return {.output = "", .status = Error(std::string(kServerRunning))};
  }
  return Start(actor, StartCheck::kGrace);
}

ActionOutcome PlanRunner::Start(std::string_view actor, StartCheck check) {
  if (cfg_.start_command.empty()) {
    return {.output = "", .status = Error(std::string(kNoStartCommand))};
  }
  {
    MutexLock lock(mu_);
    const Clock::Mono now = svc_.clock.Monotonic();
    if (startRefused(check, now)) {
      return {.output = "", .status = Error(std::string(kStartUnderWay))};
    }
    beginStart(now);
  }
  return runStart(actor);
}

bool PlanRunner::startRefused(StartCheck check, Clock::Mono now) const {
  if (check == StartCheck::kNone) return false;
  if (starts_running_ > 0) return true;
  return check == StartCheck::kGrace && started_ok_ && now - *started_ok_ < kAutoStartSpacing;
}

void PlanRunner::beginStart(Clock::Mono now) {
  ++starts_running_;
  watched_.SetHeld(false);
  auto_started_ = now;
}

ActionOutcome PlanRunner::runStart(std::string_view actor) {
  ProcessOutcome run = RunShell(cfg_.start_command, stop_);
  {
    MutexLock lock(mu_);
    --starts_running_;
    // A run that failed boots nothing to wait for: staff may try again at
    // once. Automatic starts still keep their spacing from it.
    if (run.status.ok()) started_ok_ = svc_.clock.Monotonic();
  }
  if (!run.status.ok()) {
    svc_.hub.Publish(
        planEvent(cfg_.id, kEventError, actor,
                  fmt::format("Start command failed: {} {}", run.status.message(), run.output)));
    return {.output = std::move(run.output), .status = std::move(run.status)};
  }
  svc_.hub.Publish(planEvent(cfg_.id, kEventStart, actor, "Ran the start command"));
  return {.output = std::move(run.output), .status = Status()};
}

void PlanRunner::MaybeAutoStart() {
  if (!cfg_.auto_start || cfg_.start_command.empty()) return;
  const std::chrono::seconds after =
      cfg_.auto_start_sec > 0 ? std::chrono::seconds(cfg_.auto_start_sec) : kAutoStartAfter;
  const WallTime now = svc_.clock.Now();
  const Clock::Mono mono = svc_.clock.Monotonic();
  {
    // The checks and the note of the run under one lock: a start by staff
    // in between would otherwise run the command a second time. Only this
    // thread (the loop's) changes the facts other than Held, and Held
    // changes only under this lock.
    MutexLock lock(mu_);
    const WatchedFacts facts = watched_.Facts();
    // A game that still answers its query runs, with a deaf console.
    if (facts.online || facts.held || !facts.offline_since || facts.health == Health::kRconDown) {
      return;
    }
    // Whole seconds against whole seconds: any setting compares without
    // overflow.
    if (std::chrono::floor<std::chrono::seconds>(now - *facts.offline_since) < after) return;
    if (auto_started_ && mono - *auto_started_ < kAutoStartSpacing) return;
    if (startRefused(StartCheck::kGrace, mono)) return;
    beginStart(mono);
  }
  // The loop polls no further until the command has finished.
  (void)runStart(kAutoStartActor);
}

}  // namespace tw::manager
