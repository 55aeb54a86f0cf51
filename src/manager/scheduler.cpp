#include "manager/scheduler.h"

#include <ctime>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "base/duration.h"
#include "base/quote.h"
#include "config/holder.h"
#include "manager/event.h"
#include "manager/hub.h"

namespace tw::manager {
namespace {

constexpr char kJobCommand[] = "command";
// The weekday names of a job's days, indexed by weekday with Sunday first.
constexpr const char* kDayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// The local minute of a moment, in the forms a timed job compares.
struct LocalMinute {
  std::string stamp;     // "2025-03-01 04:30"
  std::string clock;     // "04:30"
  std::string_view day;  // "sat"
};

LocalMinute localMinute(WallTime t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  std::tm tm{};
  try {
    tm = fmt::localtime(static_cast<std::time_t>(secs));
  } catch (const std::exception&) {
    // Only for moments beyond the calendar's range, which no tick has; the
    // epoch then stands in, so the minute matches no configured time.
  }
  LocalMinute m;
  m.clock = fmt::format("{:02d}:{:02d}", tm.tm_hour, tm.tm_min);
  m.stamp =
      fmt::format("{:04d}-{:02d}-{:02d} {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, m.clock);
  m.day = kDayNames[tm.tm_wday % 7];
  return m;
}

}  // namespace

Result<Action> JobAction(const config::Job& job) {
  Action a;
  a.name = job.action;
  a.servers = job.servers;
  a.message = job.message;
  a.reason = job.reason;
  if (job.action == kJobCommand) {
    a.name = kActionExec;
    a.command = job.command;
  } else if (ActionKindOf(a.name) == ActionKind::kRestart) {
    Nanos countdown = kDefaultCountdown;
    if (!job.countdown.empty()) {
      TW_ASSIGN_OR_RETURN(countdown, ParseDuration(job.countdown));
    }
    a.minutes = std::chrono::duration<double, std::ratio<60>>(countdown).count();
    a.when_empty = job.when_empty;
    a.latest = static_cast<double>(job.latest_minutes);
  }
  return a;
}

Scheduler::Scheduler(Services& services, Fleet& fleet) : svc_(services), fleet_(fleet) {}

Scheduler::~Scheduler() { joinAll(); }

void Scheduler::Run(std::stop_token stop) {
  // A ticker: ticks fall on whole periods after the start, and a tick that
  // comes late does not bring a burst of the ones missed.
  Clock::Mono next = svc_.clock.Monotonic() + kSchedulerTick;
  while (svc_.clock.SleepUntil(next, stop)) {
    const Tick t{.wall = svc_.clock.Now(), .mono = svc_.clock.Monotonic()};
    while (next <= t.mono) next += kSchedulerTick;
    reapFinished();
    const std::shared_ptr<const config::Config> cfg = svc_.cfg.Snapshot();
    for (const config::Job& job : cfg->jobs) {
      if (!job.enabled) continue;
      if (due(t, job)) startJob(job);
    }
  }
  joinAll();
}

bool Scheduler::due(const Tick& t, const config::Job& job) {
  if (!job.every.empty()) {
    auto every = ParseDuration(job.every);
    if (!every) return false;
    MutexLock lock(mu_);
    auto [it, first] = last_run_.try_emplace(job.id, t.mono);
    if (first) return false;  // The first tick that sees a job starts its clock.
    if (t.mono - it->second < *every) return false;
    it->second = t.mono;
    return true;
  }

  const LocalMinute m = localMinute(t.wall);
  if (!job.days.empty()) {
    bool today = false;
    for (const std::string& d : job.days) today = today || d == m.day;
    if (!today) return false;
  }
  MutexLock lock(mu_);
  for (const std::string& at : job.at) {
    if (at != m.clock) continue;
    std::string& fired = last_fire_[job.id];
    if (fired == m.stamp) continue;  // Already fired in this minute.
    fired = m.stamp;
    return true;
  }
  return false;
}

ServerResults Scheduler::RunJob(std::string_view actor, const config::Job& job) {
  auto action = JobAction(job);
  Result<ServerResults> results = action ? fleet_.Do(actor, *action) : action.error();
  if (!results) {
    publish(kEventError, actor, "Job " + job.name + " failed: " + results.error().message());
    return {};
  }
  size_t failed = 0;
  for (const ServerResult& r : *results) failed += r.ok ? 0 : 1;
  std::string message = fmt::format("Ran job {} on {} server(s)", Quote(job.name), results->size());
  if (failed > 0) message += fmt::format(", {} failed", failed);
  publish(failed > 0 ? kEventError : kEventSchedule, actor, std::move(message));
  return std::move(*results);
}

void Scheduler::publish(std::string_view type, std::string_view actor, std::string message) {
  Event e;
  e.type = type;
  e.actor = actor;
  e.message = std::move(message);
  svc_.hub.Publish(std::move(e));
}

void Scheduler::startJob(config::Job job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto body = [this, job = std::move(job), done] {
    try {
      RunJob(kJobActorPrefix + job.name, job);
    } catch (...) {
      // A job reports through its events only; one that throws just ends.
    }
    done->store(true);
  };
  try {
    std::jthread thread(body);
    MutexLock lock(jobs_mu_);
    jobs_.push_back(JobThread{.thread = std::move(thread), .done = std::move(done)});
  } catch (const std::system_error&) {
    // No thread to be had: the job still runs, on the scheduler's own thread.
    body();
  }
}

void Scheduler::reapFinished() {
  std::list<JobThread> finished;
  {
    MutexLock lock(jobs_mu_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), jobs_, it);
      it = next;
    }
  }
  // Destroying them joins them, which is immediate: their bodies have ended.
}

void Scheduler::joinAll() {
  std::list<JobThread> all;
  {
    MutexLock lock(jobs_mu_);
    all.swap(jobs_);
  }
}

}  // namespace tw::manager
