#include "manager/manager.h"

#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/json_record.h"
#include "manager/event.h"
#include "manager/metrics.h"
#include "manager/metrics_process.h"

namespace tw::manager {

bool SameServer(const config::Server& a, const config::Server& b) {
  return json::Marshal(a) == json::Marshal(b);
}

namespace {

// Counts the records a store dropped for a server's cap and, when the cap
// was just reached, tells staff once with an error event.
StoreCapReport capReporter(Hub& hub) {
  return [&hub](const StoreCapped& c) {
    hub.Counts().CountStoreCapped(c.server, c.store, c.dropped);
    if (!c.reached) return;
    Event e;
    e.server = c.server;
    e.type = kEventError;
    e.actor = kSystemActor;
    e.message = std::string_view(c.store) == kStorePlayers
                    ? fmt::format(
                          "The player store is full for this server ({} players): the "
                          "least recently seen player without notes, watch mark or ban "
                          "makes room for each new one",
                          c.cap)
                    : fmt::format(
                          "The session log is full for this server ({} sessions): the "
                          "oldest session makes room for each new one",
                          c.cap);
    hub.Publish(std::move(e));
  };
}

}  // namespace

Result<std::unique_ptr<Manager>> Manager::New(config::Holder& cfg, Clock& clock) {
  const std::filesystem::path dir = cfg.Get().data_dir;
  auto hub = Hub::Open(dir, clock);
  if (!hub) return hub.error();
  auto bans = BanDB::Open(dir, clock);
  if (!bans) return bans.error();
  // The player store asks the ban store before it drops a record; the ban
  // store's lock is a leaf, so it may be taken under the player store's.
  const BanDB& ban_db = **bans;
  PlayerDBOptions player_options{.banned =
                                     [&ban_db](const PlayerRecord& r) {
                                       return ban_db.Active(r.steam_id, r.last_on).has_value();
                                     },
                                 .on_capped = capReporter(**hub)};
  auto players = PlayerDB::Open(dir, clock, std::move(player_options));
  if (!players) return players.error();
  auto sessions = SessionLog::Open(dir, clock, {.on_capped = capReporter(**hub)});
  if (!sessions) return sessions.error();
  return std::unique_ptr<Manager>(new Manager(cfg, clock, dir, std::move(*hub), std::move(*players),
                                              std::move(*bans), std::move(*sessions)));
}

Manager::Manager(config::Holder& cfg, Clock& clock, std::filesystem::path dir,
                 std::unique_ptr<Hub> hub, std::unique_ptr<PlayerDB> players,
                 std::unique_ptr<BanDB> bans, std::unique_ptr<SessionLog> sessions)
    : cfg_(cfg),
      clock_(clock),
      dir_(std::move(dir)),
      hub_(std::move(hub)),
      players_(std::move(players)),
      bans_(std::move(bans)),
      sessions_(std::move(sessions)),
      http_(std::make_unique<HttpClient>()),
      notifier_(std::make_unique<Notifier>(cfg_, *hub_, *http_)),
      svc_{.cfg = cfg_,
           .hub = *hub_,
           .players = *players_,
           .bans = *bans_,
           .sessions = *sessions_,
           .clock = clock_,
           .dir = dir_},
      fleet_(
          std::make_unique<Fleet>(svc_, [this](std::string_view id) { return FindInstance(id); })),
      scheduler_(std::make_unique<Scheduler>(svc_, *fleet_)),
      relay_(
          std::make_unique<ChatRelayer>(cfg_, *bans_, clock_, hub_->Counts(),
                                        [this](std::string_view id) { return FindInstance(id); })),
      peers_{.relay = *relay_, .banner = *fleet_} {}

Manager::~Manager() {
  stop_.request_stop();
  std::vector<std::jthread> tasks;
  {
    MutexLock lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // Joins them.
  std::vector<std::shared_ptr<Instance>> loops;
  {
    MutexLock lock(mu_);
    for (auto& [id, in] : inst_) loops.push_back(std::move(in));
    inst_.clear();
  }
  stopAll(std::move(loops));
}

void Manager::Start(std::stop_token stop) {
  ctx_link_.emplace(std::move(stop), ForwardStop{&stop_});
  Reload();
  startTask([this](std::stop_token s) { scheduler_->Run(std::move(s)); });
  startTask([this](std::stop_token s) { notifier_->Run(std::move(s)); });
  startTask([this](std::stop_token s) { housekeeping(std::move(s)); });
}

void Manager::startTask(std::function<void(std::stop_token)> task) {
  MutexLock lock(tasks_mu_);
  tasks_.emplace_back([task = std::move(task), stop = stop_.get_token()] {
    try {
      task(stop);
    } catch (...) {
      // A background task reports nothing; one that throws just ends.
    }
  });
}

void Manager::housekeeping(std::stop_token stop) {
  // A ticker: ticks fall on whole periods after the start, and a tick that
  // comes late does not bring a burst of the ones missed.
  Clock::Mono next = clock_.Monotonic() + kHousekeepingPeriod;
  while (clock_.SleepUntil(next, stop)) {
    const Clock::Mono now = clock_.Monotonic();
    while (next <= now) next += kHousekeepingPeriod;
    // A failed write keeps a store dirty; the next tick tries again, until
    // the change that could not be saved is on disk.
    (void)players_->Flush();
    (void)bans_->Flush();
    // Lifting a ban announces it and tells every server; a server that
    // cannot be reached only misses the game's own unban.
    for (const manager::Ban& b : bans_->Expired(clock_.Now())) {
      (void)fleet_->Unban(kSystemActor, b.steam_id);
    }
    // A failed rewrite or checkpoint is tried again at the next tick.
    (void)sessions_->Prune();
    (void)sessions_->Checkpoint();
  }
}

void Manager::stopAll(std::vector<std::shared_ptr<Instance>> loops) {
  if (loops.size() == 1) {
    loops.front()->Stop();
    return;
  }
  // Each Stop may wait for a poll in progress (bounded by the RCON time-out),
  // so the loops are stopped side by side.
  std::vector<std::jthread> stoppers;
  stoppers.reserve(loops.size());
  for (auto& in : loops) stoppers.emplace_back([in] { in->Stop(); });
}

void Manager::Wait() {
  std::vector<std::jthread> tasks;
  {
    MutexLock lock(tasks_mu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // Joins them; they return once the cancellation has fired.

  std::vector<std::shared_ptr<Instance>> loops;
  {
    MutexLock reload(reload_mu_);
    MutexLock lock(mu_);
    for (auto& [id, in] : inst_) loops.push_back(std::move(in));
    inst_.clear();
  }
  stopAll(std::move(loops));
  relay_->Stop();
  // Each loop closed its own sessions as it stopped; whatever is still open
  // ends now. A failed write is not retried: nothing more could be done
  // about it here.
  (void)sessions_->CloseAll("", clock_.Now());
  (void)sessions_->Checkpoint();  // Now empty: the next start has none to close.
  (void)players_->Flush();
  (void)bans_->Flush();
  hub_->Close();
}

void Manager::Reload() {
  MutexLock reload(reload_mu_);
  std::vector<std::shared_ptr<Instance>> stopping;
  config::Config cfg;
  {
    MutexLock lock(mu_);
    cfg = cfg_.Get();
    std::unordered_map<std::string_view, const config::Server*> wanted;
    for (const config::Server& s : cfg.servers) wanted.emplace(s.id, &s);
    for (auto it = inst_.begin(); it != inst_.end();) {
      auto w = wanted.find(it->first);
      if (w != wanted.end() && SameServer(*w->second, it->second->Settings())) {
        ++it;
        continue;
      }
      stopping.push_back(std::move(it->second));
      it = inst_.erase(it);
    }
  }
  // Outside mu_, so that a loop needing it while it ends is not blocked. A
  // changed server's old loop ends before its new one begins: the two never
  // poll the same server or write its sample file at once.
  stopAll(std::move(stopping));

  // Outside mu_ too: a relay sender ends within its send time-out.
  relay_->Retire();
  if (stop_.stop_requested()) return;
  MutexLock lock(mu_);
  for (const config::Server& s : cfg.servers) {
    if (inst_.contains(s.id)) continue;
    auto in = std::make_shared<Instance>(svc_, peers_, s);
    in->Start(stop_.get_token());
    inst_.emplace(s.id, std::move(in));
  }
}

std::shared_ptr<Instance> Manager::FindInstance(std::string_view id) const {
  ReaderLock lock(mu_);
  auto it = inst_.find(id);
  return it == inst_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Instance>> Manager::Instances() const {
  const std::shared_ptr<const config::Config> cfg = cfg_.Snapshot();
  std::vector<std::shared_ptr<Instance>> loops;
  loops.reserve(cfg->servers.size());
  ReaderLock lock(mu_);
  for (const config::Server& s : cfg->servers) {
    auto it = inst_.find(s.id);
    if (it != inst_.end()) loops.push_back(it->second);
  }
  return loops;
}

std::vector<View> Manager::Views() const {
  std::vector<View> views;
  for (const auto& in : Instances()) views.push_back(in->CurrentView());
  return views;
}

void Manager::Audit(std::string_view server, std::string_view actor, std::string_view message) {
  Event e;
  e.server = server;
  e.type = kEventAudit;
  e.actor = actor;
  e.message = message;
  hub_->Publish(std::move(e));
}

std::string Manager::Metrics(std::string_view version) const {
  return RenderBuildInfo(version) + RenderMetrics(Views(), clock_.Now()) + hub_->Counts().Render() +
         relay_->Metrics() + RenderProcess(SampleProcess());
}

}  // namespace tw::manager
