#pragma once

// The manager: the one object that owns everything the long-lived service
// keeps. It owns the event hub, the player and ban stores, the outbound HTTP
// client and one watch loop (Instance) per configured game server, keeps the
// set of loops in line with the configuration (Reload), runs the background
// tasks, and gives the web front end its way to every server, store and the
// hub. The serve command creates it (New), starts it with the service's
// cancellation (Start), fires that cancellation and then collects everything
// (Wait).
//
// Ownership: the manager lives until the process ends (or a test drops it);
// the configuration holder is the caller's and must outlive it. Instances
// are shared so that a caller holding one (an action in flight) keeps it
// alive after a Reload has removed and stopped it.
//
// Threads: New, Start and Wait come from the serve command's thread, Start
// and Wait once each. Reload, FindInstance, Views, Metrics, Audit and the
// accessors may be called from any thread at any time, the watch loops and
// the background tasks included.
//
// Locks, outermost first: reload_mu_ serialises Reload (and the table
// clearing of Wait) from start to end, so that when Reload returns the
// running loops match the configuration it read; then mu_, a read/write lock
// that guards inst_ only. mu_ is never held while a loop is stopped or while
// the hub or a store is called: loops to be stopped are taken out of the
// table under mu_ and stopped after it is released, so a loop that needs mu_
// for reading while it ends cannot deadlock against Reload or Wait.
// tasks_mu_ guards tasks_ and is a leaf.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/status.h"
#include "base/stop_link.h"
#include "config/config.h"
#include "config/holder.h"
#include "manager/action.h"
#include "manager/ban_db.h"
#include "manager/chat_relay.h"
#include "manager/fleet.h"
#include "manager/http_client.h"
#include "manager/notifier.h"
#include "manager/hub.h"
#include "manager/instance.h"
#include "manager/player_db.h"
#include "manager/scheduler.h"
#include "manager/services.h"
#include "manager/session_log.h"
#include "manager/view.h"

namespace tw::manager {

// The period of the housekeeping task; its first tick comes one period after
// Start.
inline constexpr std::chrono::seconds kHousekeepingPeriod{30};

class Manager {
 public:
  // Takes a snapshot of the configuration, whose data_dir becomes the data
  // directory for the manager's life; creates the hub there (making the
  // directory and reading back the event log), opens the player store and
  // then the ban store, and makes the HTTP client. Starts nothing. The first
  // failing step's error is returned unchanged.
  static Result<std::unique_ptr<Manager>> New(config::Holder& cfg, Clock& clock = Clock::Real());

  // Stops whatever still runs (as if the cancellation had fired) and waits
  // for it; flushes and closes nothing, which is Wait's work.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Remembers the service's cancellation, starts one watch loop per
  // configured server (Reload) and then the background tasks. Every loop and
  // task stops when `stop` is requested.
  void Start(std::stop_token stop);

  // Called once the cancellation given to Start has fired: waits until the
  // background tasks have returned, stops every watch loop (closing its RCON
  // connection), flushes the player store (and the ban store, when its last
  // write failed) and closes the hub.
  void Wait() TW_EXCLUDES(reload_mu_, mu_, tasks_mu_);

  // Brings the running watch loops in line with the current configuration:
  // a server whose settings are unchanged (byte-exact JSON, the display name
  // included) keeps its loop, connection and live state; a changed or removed
  // server's loop is stopped before Reload returns; a new or changed server
  // gets a fresh loop. Once the cancellation has fired no loop is started.
  // Never fails.
  void Reload() TW_EXCLUDES(reload_mu_, mu_);

  // The running watch loop of the server with this id, or nullptr.
  std::shared_ptr<Instance> FindInstance(std::string_view id) const TW_EXCLUDES(mu_);

  // The running watch loop of every configured server that has one, in the
  // order of the configuration's servers list.
  std::vector<std::shared_ptr<Instance>> Instances() const TW_EXCLUDES(mu_);

  // The view of every configured server with a running loop, in the order of
  // the configuration's servers list.
  std::vector<View> Views() const;

  Hub& EventHub() { return *hub_; }
  PlayerDB& Players() { return *players_; }
  SessionLog& Sessions() { return *sessions_; }
  BanDB& Bans() { return *bans_; }
  HttpDoer& Http() { return *http_; }
  Notifier& Notifications() { return *notifier_; }

  // Publishes an audit event with this server id (empty for none), actor
  // and message.
  void Audit(std::string_view server, std::string_view actor, std::string_view message);

  // The metrics text (see metrics.h): the build information with this
  // version, the gauges of the current views, the hub's counters and the
  // process's own numbers.
  std::string Metrics(std::string_view version) const;

  // The fleet operations (see fleet.h) and a job run by hand (see
  // scheduler.h), for the web front end and the chat filter.
  Result<ServerResults> Do(std::string_view actor, const Action& action) {
    return fleet_->Do(actor, action);
  }
  Result<ServerResults> Ban(std::string_view actor, std::string_view steam_id,
                            std::string_view name, std::string_view reason, Nanos duration,
                            const std::vector<std::string>& servers) {
    return fleet_->Ban(actor, steam_id, name, reason, duration, servers);
  }
  Result<ServerResults> Unban(std::string_view actor, std::string_view steam_id) {
    return fleet_->Unban(actor, steam_id);
  }
  Result<ServerResults> RunMacro(std::string_view actor, std::string_view server_id,
                                 const config::Macro& macro) {
    return fleet_->RunMacro(actor, server_id, macro);
  }
  Status Annotate(std::string_view steam_id, std::string_view notes, bool watch) {
    return fleet_->Annotate(steam_id, notes, watch);
  }
  ServerResults RunJob(std::string_view actor, const config::Job& job) {
    return scheduler_->RunJob(actor, job);
  }

 private:
  Manager(config::Holder& cfg, Clock& clock, std::filesystem::path dir, std::unique_ptr<Hub> hub,
          std::unique_ptr<PlayerDB> players, std::unique_ptr<BanDB> bans,
          std::unique_ptr<SessionLog> sessions);

  // Runs `task` on a thread of its own with the manager's stop token; Wait
  // joins it.
  void startTask(std::function<void(std::stop_token)> task) TW_EXCLUDES(tasks_mu_);
  // Every kHousekeepingPeriod until `stop`: flushes the player store, writes
  // the ban store again when its last write failed, lifts the bans that
  // have expired and prunes the session log.
  void housekeeping(std::stop_token stop);
  // Stops the given loops side by side and returns when all have ended.
  static void stopAll(std::vector<std::shared_ptr<Instance>> loops);

  config::Holder& cfg_;
  Clock& clock_;
  const std::filesystem::path dir_;  // The data directory, fixed at creation.
  const std::unique_ptr<Hub> hub_;
  const std::unique_ptr<PlayerDB> players_;
  const std::unique_ptr<BanDB> bans_;
  const std::unique_ptr<SessionLog> sessions_;
  const std::unique_ptr<HttpDoer> http_;
  // Subscribed to the hub from creation on, so no event published before
  // Start is missed; declared after hub_ and http_ so it goes first.
  const std::unique_ptr<Notifier> notifier_;
  Services svc_;                        // Names the members above; handed to every instance.
  const std::unique_ptr<Fleet> fleet_;  // Finds its targets through Instance.
  const std::unique_ptr<Scheduler> scheduler_;  // Runs its jobs through fleet_.
  const std::unique_ptr<ChatRelayer> relay_;    // Finds its targets through Instance.
  const Peers peers_;                           // relay_ and fleet_, handed to every instance.

  // The manager's own stop, raised by the service's cancellation (through
  // ctx_link_, set by Start) or by the destructor.
  std::stop_source stop_;
  std::optional<StopLink> ctx_link_;

  Mutex reload_mu_ TW_ACQUIRED_BEFORE(mu_);
  mutable SharedMutex mu_;
  std::map<std::string, std::shared_ptr<Instance>, std::less<>> inst_ TW_GUARDED_BY(mu_);

  Mutex tasks_mu_;
  std::vector<std::jthread> tasks_ TW_GUARDED_BY(tasks_mu_);  // The running background tasks.
};

// Whether two server settings are the same: their JSON encodings are equal
// byte for byte.
bool SameServer(const config::Server& a, const config::Server& b);

}  // namespace tw::manager
