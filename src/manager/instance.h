#pragma once

// The watch loop of one game server. Every poll_seconds it asks the server
// for its player list over RCON (and, with a query port, for its server
// information), merges the answer into the server's live State and turns
// what changed into events: the server coming online or going offline,
// players joining and leaving, watched players arriving, banned players
// removed. A joining player is whispered the welcome message 15 seconds
// later, and a population sample is kept at most once a minute.
//
// Ownership: the manager makes one Instance per configured server and owns
// it; the Instance holds references to the manager's Services, which outlive
// it, and owns its RCON client, its loop thread and its welcome tasks.
//
// Threads: Start and Stop are called by the owner, one call at a time, never
// from the loop thread. View, Samples, Settings and Rcon may be called from
// any thread at any time. The loop thread runs every poll; each welcome
// whisper waits on a short task thread of its own, which Stop joins, so no
// thread outlives the instance.
//
// Locks: mu_ (a read/write lock) guards the state fields below it. The loop
// takes it for writing in short steps and never across an RCON exchange, a
// call into the stores or a publish; the one file write under it is the
// append of a population sample. tasks_mu_ guards the list of welcome tasks
// and is a leaf. Lock order: mu_ before the configuration holder.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ark/console.h"
#include "ark/query.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/status.h"
#include "config/config.h"
#include "manager/samples.h"
#include "manager/services.h"
#include "manager/view.h"
#include "rcon/client.h"

namespace tw::manager {

// The time allowed for each RCON exchange of a watch loop.
inline constexpr std::chrono::seconds kRconTimeout{6};
// The deadline of the server information query.
inline constexpr std::chrono::seconds kQueryTimeout{2};
// The delay between a join and the welcome whisper.
inline constexpr std::chrono::seconds kWelcomeDelay{15};
// A poll credits at most this many poll periods of play time.
inline constexpr int kMaxCreditedPeriods = 3;
// The actor of measures the system takes by itself.
inline constexpr char kSystemActor[] = "tidewatch";

class Instance {
 public:
  // An instance that is not yet running: makes the RCON client for the
  // server's host and rcon_port and loads the population samples of the
  // last day from the data directory.
  Instance(Services& services, config::Server settings);
  // Stops the loop if it still runs.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Starts the loop thread. The instance stops by itself when `parent` is
  // stopped, as well as through Stop. Call at most once.
  void Start(std::stop_token parent);

  // Stops the loop and every welcome task, waits for them (a poll in
  // progress ends within the RCON time-out) and closes the RCON connection.
  // Safe to call more than once, and without Start.
  void Stop();

  // A copy of the server's settings and live state.
  tw::manager::View View() const;

  // The population samples in memory, oldest first.
  std::vector<Sample> Samples() const;

  // The server's settings as the instance was made with them; never change.
  const config::Server& Settings() const { return cfg_; }

  // The server's RCON client, shared with the loop; it serialises commands.
  rcon::Client& Rcon() { return *rc_; }

 private:
  // Raises this instance's stop when the parent's stop is raised.
  struct ForwardStop {
    std::stop_source* target;
    void operator()() const { target->request_stop(); }
  };

  // The loop body: a poll at once, then polls and chat ticks on their
  // periods until `stop`.
  void run(std::stop_token stop);
  // Asks for the player list and the information, then applies or fails.
  void poll();
  // Records a failed poll; may take the server offline.
  void markFailed(const Status& err);
  // Merges a successful poll into the state and publishes what changed.
  void apply(std::vector<ark::Player> players, std::optional<ark::Info> info,
             std::chrono::nanoseconds reply_time);
  // A newly listed player who is not banned: events and the welcome.
  void onJoin(int online, const PlayerView& p);
  // A listed player under a ban: the game's ban command and a kick event.
  void enforceBan(const PlayerView& p, std::string_view reason);
  // Runs `fn` on a task thread that Stop joins, passing the instance's stop.
  void startTask(std::function<void(std::stop_token)> fn);
  // Keeps a sample when a minute has passed since the last one kept.
  // Requires mu_ held for writing.
  void recordSample(WallTime wall, Clock::Mono mono, int players, bool up);
  // Reads the last day's samples from the sample file and rewrites it.
  void loadSamples();

  Services& svc_;
  const config::Server cfg_;
  const std::string sample_path_;
  const std::unique_ptr<rcon::Client> rc_;

  std::stop_source stop_;  // This instance's stop; raised by Stop or by the parent.
  std::optional<std::stop_callback<ForwardStop>> parent_link_;  // Set by Start.
  std::jthread loop_;

  // A welcome task and whether its body has finished (so it joins at once).
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasks_mu_;
  // Guarded by tasks_mu_:
  std::list<Task> tasks_;

  mutable std::shared_mutex mu_;
  // Guarded by mu_:
  State st_;
  bool known_ = false;                     // A poll has finished, well or not.
  int fails_ = 0;                          // Consecutive failed polls.
  std::optional<Clock::Mono> last_poll_;   // The last successful poll.
  std::optional<Clock::Mono> last_sample_;  // The last kept sample.
  std::deque<Sample> samples_;             // Oldest first.
};

}  // namespace tw::manager
