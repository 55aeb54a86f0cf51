#pragma once

// Rigs for tests of the fleet operations and the scheduler.
//
// FleetRig, a small fleet without a manager: one
// simulated ARK server per id on 127.0.0.1, the manager's environment on a
// StepClock with those servers configured in the order given, one Instance
// per server, and a Fleet that finds them. The instances are made but not
// started: no watch loop polls, so every command a simulated server receives
// was sent by the operation under test.
//
// ManagerRig, a whole manager watching one simulated server, for what the
// manager runs itself.
//
// A rig belongs to one test thread; the Fleet or Manager it holds may be
// used from any thread. Members are destroyed fleet (or manager) first,
// servers and environment last.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fakeark/fakeark.h"
#include "manager/event.h"
#include "manager/fleet.h"
#include "manager/instance.h"
#include "manager/manager.h"
#include "support/eventually.h"
#include "support/manager_fixture.h"
#include "support/scratch.h"

namespace tw::testing {

inline constexpr char kFleetPassword[] = "secret";

// "type: message" for comparing events briefly; the server, Steam ID and
// actor follow when set.
inline std::string Brief(const manager::Event& e) {
  std::string s = e.type + ": " + e.message;
  if (!e.server.empty()) s += " @" + e.server;
  if (!e.steam_id.empty()) s += " [" + e.steam_id + "]";
  if (!e.actor.empty()) s += " by " + e.actor;
  return s;
}

// Compact "id ok output" / "id error" lines for comparing results.
inline std::vector<std::string> Lines(const manager::ServerResults& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    out.push_back(r.server + (r.ok ? " ok " + r.output : " error " + r.error));
  }
  return out;
}

struct FleetRig {
  StepClock clock;
  std::unique_ptr<ManagerEnv> env;
  std::map<std::string, std::unique_ptr<fakeark::Server>, std::less<>> ark;
  std::mutex mu;
  std::map<std::string, std::shared_ptr<manager::Instance>, std::less<>> inst;  // Guarded by mu.
  std::unique_ptr<manager::Fleet> fleet;

  FleetRig() = default;
  FleetRig(const FleetRig&) = delete;
  FleetRig& operator=(const FleetRig&) = delete;
  ~FleetRig() {
    fleet.reset();
    std::lock_guard lock(mu);
    inst.clear();
  }

  // Starts one simulated server per id, configures them in this order and
  // makes their instances; the servers of `asa` play ARK: Survival
  // Ascended, the others ARK: Survival Evolved. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void Init(const std::vector<std::string>& ids, const std::vector<std::string>& asa = {}) {
    env = std::make_unique<ManagerEnv>(clock);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::vector<config::Server> servers;
    for (const std::string& id : ids) {
      const bool ascended = std::find(asa.begin(), asa.end(), id) != asa.end();
      fakeark::Options o;
      o.game = ascended ? fakeark::Game::kAsa : fakeark::Game::kAse;
      o.password = kFleetPassword;
      o.query_port = fakeark::kNoQuery;
      auto s = fakeark::Server::Start(std::move(o));
      ASSERT_TRUE(s.ok()) << s.error().message();
      config::Server c;
      c.id = id;
      c.name = "Server " + id;
      c.host = "127.0.0.1";
      c.rcon_port = (*s)->RconPort();
      c.password = kFleetPassword;
      if (ascended) c.game = "asa";
      servers.push_back(c);
      ark.emplace(id, std::move(*s));
    }
    ASSERT_NO_FATAL_FAILURE(env->Configure([&](config::Config& c) { c.servers = servers; }));
    for (const config::Server& s : servers) Add(s);
    fleet = std::make_unique<manager::Fleet>(env->services(),
                                             [this](std::string_view id) { return Lookup(id); });
  }

  // Makes the instance of a configured server (as a reload would).
  void Add(const config::Server& s) {
    auto in = std::make_shared<manager::Instance>(env->services(), env->peers(), s);
    std::lock_guard lock(mu);
    inst[s.id] = std::move(in);
  }

  // Forgets a server's instance (as a reload would after its removal),
  // leaving the configuration as it is.
  void Drop(std::string_view id) {
    std::shared_ptr<manager::Instance> gone;
    {
      std::lock_guard lock(mu);
      auto it = inst.find(id);
      if (it == inst.end()) return;
      gone = std::move(it->second);
      inst.erase(it);
    }
  }

  std::shared_ptr<manager::Instance> Lookup(std::string_view id) {
    std::lock_guard lock(mu);
    auto it = inst.find(id);
    return it == inst.end() ? nullptr : it->second;
  }

  fakeark::Server& Ark(std::string_view id) { return *ark.find(id)->second; }

  // The commands a simulated server received that start with `prefix`.
  std::vector<std::string> Commands(std::string_view id, std::string_view prefix = "") {
    std::vector<std::string> out;
    for (std::string& c : Ark(id).Commands()) {
      if (std::string_view(c).starts_with(prefix)) out.push_back(std::move(c));
    }
    return out;
  }

  // Every event so far, oldest first, in the brief form.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const manager::Event& e : env->Events()) out.push_back(Brief(e));
    return out;
  }

  // The events of one type, oldest first.
  std::vector<manager::Event> EventsOf(std::string_view type) const {
    std::vector<manager::Event> out;
    for (manager::Event& e : env->Events()) {
      if (e.type == type) out.push_back(std::move(e));
    }
    return out;
  }

  // Waits, within kSettleTimeout, until at least `n` events of `type` were
  // published. Returns whether they were.
  bool AwaitEvents(std::string_view type, size_t n) const {
    return Eventually([&] { return EventsOf(type).size() >= n; }, kSettleTimeout);
  }
};

// A whole manager on a StepClock watching one simulated server "a", for the
// operations the manager runs itself (the scheduler, housekeeping). The
// watch loop polls once at the start and then sleeps for a day, so the
// clock's sleepers are the loop, the scheduler and housekeeping.
struct ManagerRig {
  static constexpr int kSleepers = 3;
  static constexpr int64_t kLongPeriod = 24 * 3600;

  StepClock clock;
  TempDir tmp{"tw-fleet"};
  const std::filesystem::path root = tmp.path();
  std::unique_ptr<config::Holder> holder;
  std::unique_ptr<fakeark::Server> ark;
  std::stop_source stop;
  std::unique_ptr<manager::Manager> mgr;

  ManagerRig() = default;
  ManagerRig(const ManagerRig&) = delete;
  ManagerRig& operator=(const ManagerRig&) = delete;
  ~ManagerRig() {
    if (mgr) {
      stop.request_stop();
      mgr->Wait();
      mgr.reset();
    }
    ark.reset();
    holder.reset();
  }

  // Configures server "a" and `jobs`, makes the manager and starts it, and
  // waits until everything sleeps. Use with ASSERT_NO_FATAL_FAILURE.
  void Start(std::vector<config::Job> jobs = {}) {
    auto h = config::Holder::Load((root / "tidewatch.json").string());
    ASSERT_TRUE(h.ok()) << h.error().message();
    holder = std::move(*h);
    fakeark::Options o;
    o.password = kFleetPassword;
    o.query_port = fakeark::kNoQuery;
    auto s = fakeark::Server::Start(std::move(o));
    ASSERT_TRUE(s.ok()) << s.error().message();
    ark = std::move(*s);
    Status st = holder->Update([&](config::Config& c) {
      c.data_dir = (root / "data").string();
      c.poll_seconds = kLongPeriod;
      c.chat_seconds = kLongPeriod;
      c.servers = {config::Server{.id = "a",
                                  .name = "Server a",
                                  .host = "127.0.0.1",
                                  .rcon_port = ark->RconPort(),
                                  .password = kFleetPassword}};
      c.jobs = jobs;
      return Status();
    });
    ASSERT_TRUE(st.ok()) << st.message();
    auto m = manager::Manager::New(*holder, clock);
    ASSERT_TRUE(m.ok()) << m.error().message();
    mgr = std::move(*m);
    mgr->Start(stop.get_token());
    ASSERT_TRUE(clock.Settle(kSleepers)) << "the manager never settled";
  }

  // Moves time on by `d` and waits until everything sleeps again with
  // nothing due.
  void Step(std::chrono::nanoseconds d) {
    clock.Advance(d);
    ASSERT_TRUE(clock.Settle(kSleepers)) << "the manager did not settle";
  }

  std::vector<manager::Event> EventsOf(std::string_view type) const {
    std::vector<manager::Event> out =
        mgr->EventHub().Recent("", {std::string(type)}, "", 0, manager::kRecentMax);
    std::reverse(out.begin(), out.end());
    return out;
  }

  // Waits, within kSettleTimeout, until at least `n` events of `type` were
  // published. Returns whether they were.
  bool AwaitEvents(std::string_view type, size_t n) const {
    return Eventually([&] { return EventsOf(type).size() >= n; }, kSettleTimeout);
  }
};

}  // namespace tw::testing
