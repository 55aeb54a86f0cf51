#pragma once

// The scheduler of configured jobs (save, broadcast, restart with a
// countdown, a console command, destroying wild creatures, the message of
// the day), on some or all servers, every so often or at times of day on
// chosen weekdays. Its task wakes every kSchedulerTick, reads the jobs from a
// fresh configuration snapshot, decides which enabled ones are due and runs
// each due job as a fleet action on a thread of its own, so that a slow job
// never delays a tick. RunJob also serves the dashboard's "run now".
//
// The memory of past runs (when each interval job last ran, in which minute
// each timed job last fired) lives only here: it starts empty at every start
// of the program, so interval jobs begin counting again.
//
// Ownership: the manager owns the one Scheduler of the service; the
// Scheduler holds references to the manager's Services and Fleet, which
// outlive it, and owns its job threads. Run joins every job thread it
// started before it returns, and the destructor joins any left, so no job
// outlives the scheduler; each job ends within its servers' RCON time-outs.
//
// Threads: Run is the task body, called once on the manager's task thread.
// due and RunJob may be called from any thread. Locks: mu_ guards the run
// memory and is held only inside due; jobs_mu_ guards the job thread list.
// Both are leaves: nothing else is locked while either is held.

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/status.h"
#include "config/config.h"
#include "manager/action.h"
#include "manager/fleet.h"
#include "manager/services.h"

namespace tw::manager {

// The scheduler's ticks come this often, the first one a period after start.
inline constexpr std::chrono::seconds kSchedulerTick{15};
// The actor of a job the scheduler runs: this prefix and the job's name.
inline constexpr char kJobActorPrefix[] = "job: ";
// The countdown of a restart job that sets none.
inline constexpr std::chrono::minutes kDefaultCountdown{5};

// The moment of one tick on both clocks: the wall clock for times of day and
// weekdays, the monotonic clock for intervals.
struct Tick {
  WallTime wall;
  Clock::Mono mono;
};

// The action a job performs on its servers: the job's action, servers,
// message and reason; a command job becomes "exec" with its command; a
// restart job gets its countdown in fractional minutes (kDefaultCountdown
// when empty). Fails only for a countdown that is not a duration.
Result<Action> JobAction(const config::Job& job);

class Scheduler {
 public:
  Scheduler(Services& services, Fleet& fleet);
  // Joins the job threads that are still running.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The task: ticks every kSchedulerTick until `stop` and starts each
  // enabled job that is due on a thread of its own, without waiting for it.
  // Disabled jobs are not looked at. Returns once `stop` is requested and
  // every job thread it started has ended.
  void Run(std::stop_token stop);

  // Whether `job` runs at the tick `t`, recording the run. An interval job
  // is due once at least its interval has passed, on the monotonic clock,
  // since its last run; the first tick that sees it only starts its clock.
  // A timed job is due at the first tick inside one of its times of day, on
  // one of its weekdays (every day when none are listed), once per minute.
  bool due(const Tick& t, const config::Job& job) TW_EXCLUDES(mu_);

  // Runs `job` now on its servers as `actor` and publishes the outcome: an
  // error event when its targets cannot be resolved (then the list is
  // empty), else a schedule event, or an error event when some server
  // failed. Returns the per-server results. Leaves the run memory alone.
  ServerResults RunJob(std::string_view actor, const config::Job& job);

 private:
  // A job thread and whether its body has finished (so it joins at once).
  struct JobThread {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // Runs the job with the scheduler's actor on a new job thread.
  void startJob(config::Job job) TW_EXCLUDES(jobs_mu_);
  // Joins and forgets the job threads that have finished.
  void reapFinished() TW_EXCLUDES(jobs_mu_);
  // Joins every job thread.
  void joinAll() TW_EXCLUDES(jobs_mu_);
  // Publishes a job's outcome.
  void publish(std::string_view type, std::string_view actor, std::string message);

  Services& svc_;
  Fleet& fleet_;

  Mutex mu_;
  // Job id to its last run.
  std::map<std::string, Clock::Mono, std::less<>> last_run_ TW_GUARDED_BY(mu_);
  // Job id to a minute stamp.
  std::map<std::string, std::string, std::less<>> last_fire_ TW_GUARDED_BY(mu_);

  Mutex jobs_mu_;
  std::list<JobThread> jobs_ TW_GUARDED_BY(jobs_mu_);
};

}  // namespace tw::manager
