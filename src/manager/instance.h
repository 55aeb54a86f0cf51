#pragma once

// The watch loop of one game server. Every poll_seconds it asks the server
// for its player list over RCON (and, with a query port of a game that
// answers one, for its server information; GameFormsOf(settings) says what
// the server's game speaks), reads what the server's own log gained when its
// installation folder is set (ServerLogTail: the game's run, its version,
// map, session name and slots, each joining player's platform), merges the answer into the server's
// live State and turns what changed into events: the server coming online or going offline, players
// joining and leaving, watched players arriving, banned players removed; a reply that does not say
// who is on keeps the last list. A joining player is whispered the welcome message 15 seconds
// later, and a population sample is kept at most once a minute. A server that stays offline may be
// started again by its start command. While the server is online the loop also reads the in-game
// chat every chat_seconds, publishes each line and passes the players' lines through the chat
// filter (its ChatWatch, chat_watch.h), which counts strikes per player and warns, kicks or bans
// (the ban through the fleet, for this server only).
//
// The instance also carries out what staff ask of this one server: the
// actions (Perform), restarts and shutdowns announced with a countdown
// (ScheduleRestart, CancelRestart) and runs of the start command (Start);
// its PlanRunner (plan_runner.h) runs the plans and the start command.
//
// Ownership: the manager makes one Instance per configured server and owns
// it; the Instance holds references to the manager's Services and Peers,
// which outlive it, and owns its RCON client, its chat watch, its plan
// runner, its loop thread and its task threads (welcome whispers, restart
// plans, cancellation notices).
//
// Threads: Start and Stop are called by the owner, one call at a time, never
// from the loop thread or a task. CurrentView, Samples, Settings, Rcon and
// the operations on the server (Perform, SendPlayerCommand, ScheduleRestart,
// CancelRestart, Start) may be called from any other thread at any time. The loop thread
// runs every poll and chat read, an automatic start, the chat filter's
// measures and the hand-off of lines to the chat relay's senders in it; a
// filter ban and the relay take the manager's table lock for reading (to
// find this server, or the relay's online targets), so an owner must never
// hold that lock while it waits in Stop. Each welcome whisper,
// restart plan and cancellation notice runs on a task thread of its own,
// which Stop joins: every wait of a task ends at the instance's stop, so no
// thread outlives the instance.
//
// Locks: mu_ (a read/write lock) guards the state fields below it. The loop,
// the plan runner (through WatchedState) and the operations take it in short
// steps and never across an RCON exchange, a call into the stores, the
// fleet, the plan runner or the start command; nothing publishes under it,
// and the one file write under it is the append of a population sample.
// The plan runner's own lock guards the pending plan and the start state,
// and is taken before mu_: the runner writes the view's restart and held
// fields through WatchedState with its lock held, and the loop calls the
// runner (AfterPoll, MaybeAutoStart) only once it has released mu_.
// tasks_mu_ guards the list of task threads and is a leaf, taken under the
// plan runner's lock by CancelRestart. Lock order: PlanRunner::mu_ before
// mu_ before the configuration holder, the hub and tasks_mu_.

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ark/console.h"
#include "ark/query.h"
#include "base/clock.h"
#include "base/duration.h"
#include "base/mutex.h"
#include "base/status.h"
#include "base/stop_link.h"
#include "config/config.h"
#include "manager/action.h"
#include "manager/ban_db.h"
#include "manager/chat.h"
#include "manager/chat_watch.h"
#include "manager/event.h"
#include "manager/health.h"
#include "manager/plan_runner.h"
#include "manager/restart_plan.h"
#include "manager/samples.h"
#include "manager/server_log_tail.h"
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

class Instance final : public Console, private WatchedState, private TaskStarter {
 public:
  // An instance that is not yet running: makes the RCON client for the
  // server's host and rcon_port and loads the population samples of the
  // last day from the data directory. `peers` take its chat lines and the
  // chat filter's bans.
  Instance(Services& services, Peers peers, config::Server settings);
  // Stops the loop if it still runs.
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Starts the loop thread. The instance stops by itself when `parent` is
  // stopped, as well as through Stop. Call at most once.
  void Start(std::stop_token parent);

  // Stops the loop and every task, waits for them (a poll or command in
  // progress ends within the RCON time-out; a running start command is
  // killed) and closes the RCON connection. A pending plan is dropped with
  // its task. Safe to call more than once, and without Start.
  void Stop() TW_EXCLUDES(tasks_mu_);

  // A copy of the server's settings and live state.
  View CurrentView() const TW_EXCLUDES(mu_);

  // A number that grows whenever the live state may have changed; equal
  // numbers from one instance mean an equal CurrentView. Lock-free.
  uint64_t StateVersion() const { return version_.load(std::memory_order_acquire); }

  // CurrentView and the StateVersion it belongs to, read together.
  std::pair<View, uint64_t> VersionedView() const TW_EXCLUDES(mu_);

  // The population samples in memory, oldest first.
  std::vector<Sample> Samples() const TW_EXCLUDES(mu_);

  // The server's settings as the instance was made with them; never change.
  const config::Server& Settings() const { return cfg_; }

  // The server's RCON client, shared with the loop; it serialises commands.
  // Console commands go through Send; this is for its address and time-out.
  rcon::Client& Rcon() { return *rc_; }

  // Sends one console command to the server over its RCON client and counts
  // a failed exchange in tidewatch_rcon_errors_total. Every console command
  // that Tidewatch sends this server over the client goes through here: the
  // watch loop's, the plans', the actions' and the fleet's. Thread-safe.
  Result<std::string> Send(std::string_view command) override;

  // Whispers `text` to one player by the game's id (the welcome, the chat
  // filter's warnings, a plan's wait notice). Where the game falls back to
  // the server chat and the server does not know the whisper, one
  // ServerChatByName line is said instead, and the first such fallback of
  // the instance is published as a health event (kWhisperFallbackMessage).
  // Failures are not reported. Thread-safe.
  void Whisper(std::string_view player_id, std::string_view name, std::string_view text) override;

  // Carries out `action` on this server for `actor` (the name its events
  // carry). A console action sends its command once and, when the server
  // answered, publishes an audit event with the request's own texts; the
  // output is the reply trimmed, or empty for the game's empty
  // acknowledgement. Invalid input is refused before anything is sent, and a
  // failed request is returned without an audit. restart and stop schedule a
  // plan (output "scheduled"), cancel_restart cancels it ("cancelled"), start
  // runs the start command (its output); these publish their own events.
  // Takes no lock itself.
  Result<std::string> Perform(std::string_view actor, const Action& action);
  // Perform, keeping the output beside the error: a start command that fails
  // returns both.
  ActionOutcome PerformOutcome(std::string_view actor, const Action& action);

  // Sends `command_word` and the Steam ID (for the chat filter's kicks), but
  // only for a valid Steam ID. The reply and any error are ignored and nothing
  // is recorded.
  void SendPlayerCommand(std::string_view command_word, std::string_view steam_id);

  // Plans a restart of the server (or, with `shutdown`, a shutdown that holds
  // it down) `delay` from now, for `actor`, with the reason shown in game
  // (cleaned first), publishes the plan and starts its task: announcements
  // counting down, then the world saved and the server told to exit, and
  // for a restart its start command run once the server is down (not when
  // it never went down and still answers: that is an error event). Fails with
  // kDelayOutOfRange for a delay below 0 or above 24 hours, and with
  // kPlanPending while any plan is pending. A server counts as down only
  // when neither RCON nor the query port answers.
  //
  // With `when_empty.on` the plan first waits, for at most
  // `when_empty.latest` (1 to 1440 minutes, else kLatestOutOfRange), for the
  // server to be online with nobody on it; it looks after every poll. Only a
  // player list read as empty counts (an unreadable reply does not), and
  // with a query port the query must count nobody as well. Then
  // it saves and exits at once, without a countdown; once the latest moment
  // passes with players online, the countdown of `delay` begins. Players who
  // join meanwhile are whispered when the server goes down at the latest.
  Status ScheduleRestart(std::string_view actor, Nanos delay, std::string_view reason,
                         bool shutdown, EmptyWait when_empty = {}) TW_EXCLUDES(mu_);

  // Cancels the pending plan for `actor`, tells the players and publishes the
  // cancellation. Fails with kNoPlan when none is pending, and with
  // kPlanUnderWay, changing nothing, once the plan has begun to save and
  // exit: it then goes on to its end.
  Status CancelRestart(std::string_view actor) TW_EXCLUDES(mu_);

  // Runs the server's start command for `actor` (as Start does). Unless
  // `force` is set, refuses with kServerRunning while the server's health
  // shows it may be running (RCON or the query still answers), and with
  // kStartUnderWay as Start with StartCheck::kGrace does; with `force` it
  // runs whatever else runs.
  ActionOutcome StartStopped(std::string_view actor, bool force) TW_EXCLUDES(mu_);

  // Runs the server's start command for `actor`: clears Held, publishes a
  // start event, or an error event with the failure and the output. Returns
  // the command's output and its error. Fails with kNoStartCommand, and
  // changes nothing, without one; fails with kStartUnderWay, changing
  // nothing, when `check` (plan_runner.h) refuses (checked and noted under
  // one lock, so of callers racing, one runs). Blocks while the command runs
  // (at most kStartCommandLimit; the instance's stop kills it).
  ActionOutcome Start(std::string_view actor, StartCheck check = StartCheck::kGrace)
      TW_EXCLUDES(mu_);

 private:
  // The loop body: a poll at once, then polls and chat ticks on their
  // periods until `stop`.
  void run(std::stop_token stop);
  // Asks for the player list and the information, then applies or fails.
  void poll();
  // The server information, when the server has a query port, its game
  // answers the query and it answered.
  std::optional<ark::Info> queryInfo() const;
  // Whether the server is asked the query: a query port of a game with one.
  bool hasQuery() const;
  // The health of a poll at which RCON judged the server `online` and the
  // query answered or not; without a query but with the server's log, the
  // log tells whether the game runs.
  Health judgeHealth(bool online, bool query_answered) const;
  // Reads what the server's log gained (when its installation folder is
  // set): stores the joining players' platforms and takes the run's facts
  // into the state. A log that cannot be read is warned of and published as
  // an error event once per change.
  void readServerLog() TW_EXCLUDES(mu_);
  // Warns of and publishes a change in whether the log can be read.
  void noteLogStatus(const Status& st);
  // The server information the log gives for a game without a query: its
  // session name, map, version and slots, with `players` listed; none while
  // the log has told neither name nor map.
  std::optional<ark::Info> logInfo() const;
  // Counts `players` listed into log-made server information.
  void countLogInfo(size_t players) TW_REQUIRES(mu_);
  // Gives a listed player the platform the log showed at the join.
  void takeLogPlatform(PlayerView& entry);
  // Sets the state's health; returns the messages of the health events to
  // publish once mu_ is released. Requires mu_ held for writing.
  std::vector<std::string_view> setHealth(Health health) TW_REQUIRES(mu_);
  // The health of a poll and the messages of its events, set as setHealth does.
  std::vector<std::string_view> judgeAndSetHealth(bool online, bool query_answered)
      TW_REQUIRES(mu_);
  // Publishes one health event per message.
  void publishHealth(const std::vector<std::string_view>& messages) TW_EXCLUDES(mu_);
  // On a chat tick of an online server: the chat watch reads the chat with
  // the current player list.
  void pollChat() TW_EXCLUDES(mu_);
  // Records a failed poll, whose query answered or not; may take the server
  // offline. The list it keeps while the server stays online counts as
  // unread.
  void markFailed(const Status& err, bool query_answered) TW_EXCLUDES(mu_);
  // What a successful poll changed in the state.
  struct PollChange {
    bool read = true;         // The reply said who is on; else the last list is kept.
    bool was_online = false;  // The server was online before the poll.
    bool was_known = false;   // A poll had finished before this one.
    // The time since the last successful poll, when the server was online.
    std::optional<std::chrono::nanoseconds> since_last;
    std::vector<PlayerView> listed;           // The players listed, in the server's order.
    std::vector<bool> joined;                 // Per entry of `listed`: newly listed at this poll.
    std::vector<PlayerView> left;             // The players no longer listed.
    std::vector<std::string_view> health;     // The health events to publish.
    std::optional<std::string> wait_whisper;  // For joins while a plan waits for an empty server.
  };
  // Merges a poll whose console answered into the state and publishes what
  // changed. An unreadable list (`players` failed) keeps the server online
  // with its last list and its error as last_error, and changes no player.
  void apply(Result<std::vector<ark::Player>> players, std::optional<ark::Info> info,
             std::chrono::nanoseconds reply_time);
  // The part of apply under the lock: the server's fields, the player list
  // matched against the last one (or kept), the peak and a sample.
  PollChange mergePoll(Result<std::vector<ark::Player>> read, std::optional<ark::Info> info,
                       std::chrono::nanoseconds reply_time, WallTime wall, Clock::Mono mono)
      TW_EXCLUDES(mu_);
  // The play time a poll credits to each listed player.
  std::chrono::nanoseconds creditedTime(const PollChange& change) const;
  // Credits the listed players in the player store, takes their watch marks,
  // notes and bans into the list and stores it; returns each one's active
  // ban, in the list's order.
  std::vector<std::optional<Ban>> creditPlayers(PollChange& change,
                                                std::chrono::nanoseconds credited) TW_EXCLUDES(mu_);
  // Tells the session log who joined and who left at this poll.
  void recordSessions(const PollChange& change, WallTime wall);
  // Stores the platform the server's log showed for each player who joined
  // at this poll (the store keeps it once it holds the player's record).
  void storeJoinPlatforms(const PollChange& change);
  // Publishes the coming online and the leaves, and turns away the banned
  // players and greets the new ones.
  void publishPoll(const PollChange& change, const std::vector<std::optional<Ban>>& bans,
                   WallTime wall);
  // A newly listed player who is not banned: events and the welcome.
  void onJoin(int online, const PlayerView& p);
  // A listed player under a ban: the game's ban command and a kick event.
  void enforceBan(const PlayerView& p, std::string_view reason);
  // Runs `fn` on a task thread that Stop joins. `fn` gets a stop token that
  // is raised by `cancel` or by the instance's stop.
  void StartTask(std::function<void(std::stop_token)> fn, std::stop_source cancel) override
      TW_EXCLUDES(tasks_mu_);
  // Publishes the audit event of an action carried out.
  void audit(std::string_view actor, std::string message);
  // Whether the last poll found the server online and empty: it read an
  // empty player list and, with a query port, the query counted nobody.
  bool seenEmpty() const TW_REQUIRES_SHARED(mu_);
  // The plan runner's view of the state, read under mu_.
  WatchedFacts Facts() const override TW_EXCLUDES(mu_);
  // Sets the state's pending plan, or its Held, as the plan runner decides.
  void ShowPlan(const std::optional<RestartPlan>& plan) override TW_EXCLUDES(mu_);
  void SetHeld(bool held) override TW_EXCLUDES(mu_);
  // Whether the query port answers now.
  bool QueryAnswers() const override;
  // Keeps a sample when a minute has passed since the last one kept.
  void recordSample(WallTime wall, Clock::Mono mono, int players, bool up) TW_REQUIRES(mu_);
  // Reads the last day's samples from the sample file and rewrites it. The
  // constructor keeps them, before the instance is shared.
  std::deque<Sample> loadSamples() const;

  // Holds mu_ for writing for its scope and counts a change of the state
  // (StateVersion) as it takes it. Every writer of st_ holds one.
  class TW_SCOPED_CAPABILITY ChangeLock {
   public:
    explicit ChangeLock(Instance& in) TW_ACQUIRE(in.mu_) : mu_(in.mu_) {
      mu_.Lock();
      in.version_.fetch_add(1, std::memory_order_acq_rel);
    }
    ~ChangeLock() TW_RELEASE() { mu_.Unlock(); }
    ChangeLock(const ChangeLock&) = delete;
    ChangeLock& operator=(const ChangeLock&) = delete;

   private:
    SharedMutex& mu_;
  };

  Services& svc_;
  const Peers peers_;
  const config::Server cfg_;
  const std::string sample_path_;
  const std::unique_ptr<rcon::Client> rc_;
  // What the server's game speaks (GameFormsOf(cfg_)).
  const ark::GameForms& forms_;
  // The chat poll, filter and strikes; only the loop thread uses it.
  ChatWatch chat_;
  // The tail of the server's log, when its installation folder is set; only
  // the loop thread uses it and the three fields below.
  std::optional<ServerLogTail> log_tail_;
  std::string log_error_;  // Why the log could not be read at the last poll; empty if it could.
  // Platforms of players whose join the log showed and no poll listed yet.
  std::unordered_map<std::string, std::string> log_platforms_;
  // A whisper has fallen back to the server chat; published once.
  std::atomic<bool> whisper_fell_back_{false};

  std::stop_source stop_;  // This instance's stop; raised by Stop or by the parent.
  // The restart and shutdown plans and the runs of the start command.
  PlanRunner plans_;

  std::optional<StopLink> parent_link_;  // Set by Start.
  std::jthread loop_;
  // Stop has closed this server's sessions; only Stop touches it.
  bool sessions_closed_ = false;

  // A task and whether its body has finished (so it joins at once).
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  Mutex tasks_mu_ TW_ACQUIRED_AFTER(mu_);
  std::list<Task> tasks_ TW_GUARDED_BY(tasks_mu_);

  mutable SharedMutex mu_;
  // Raised under mu_ held for writing; read with or without it.
  std::atomic<uint64_t> version_{0};
  // Its restart and held are the plan runner's: written only through
  // ShowPlan and SetHeld, with the runner's lock held.
  State st_ TW_GUARDED_BY(mu_);
  bool known_ TW_GUARDED_BY(mu_) = false;  // A poll has finished, well or not.
  int fails_ TW_GUARDED_BY(mu_) = 0;       // Consecutive failed polls.
  // The last poll read the player list; st_.players is older otherwise.
  bool list_read_ TW_GUARDED_BY(mu_) = false;
  // The last successful poll that read the list or brought the server online.
  std::optional<Clock::Mono> last_poll_ TW_GUARDED_BY(mu_);
  std::optional<Clock::Mono> last_sample_ TW_GUARDED_BY(mu_);  // The last kept sample.
  std::deque<Sample> samples_ TW_GUARDED_BY(mu_);              // Oldest first.
};

}  // namespace tw::manager
