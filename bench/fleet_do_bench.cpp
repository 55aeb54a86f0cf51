// One fleet action on 100 simulated servers at once. Do sends the action to
// every target on a thread of its own and waits for all of them, so it
// should take about one exchange, not one hundred. Each server answers
// SaveWorld after a scripted pause (the argument, in milliseconds) that
// stands for a game server's own latency; with a pause of 0 the figure is
// the overhead of the threads, the exchanges on loopback, the audit events
// and the simulator itself, which runs in this process on two I/O threads.
//
//   BM_Do/P              Do("save") on all 100 servers
//   BM_OneExchange/P     one SaveWorld exchange with one server
//   BM_OneAfterAnother/P the same 100 exchanges sent one after another
//
// Run from a Release build with TW_BENCH on:
//
//   fleet_do_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "config/holder.h"
#include "fakeark/fakeark.h"
#include "manager/action.h"
#include "manager/ban_db.h"
#include "manager/fleet.h"
#include "manager/hub.h"
#include "manager/instance.h"
#include "manager/player_db.h"
#include "manager/services.h"
#include "manager/session_log.h"

namespace {

using namespace tw;
namespace fs = std::filesystem;

constexpr size_t kServers = 100;
constexpr char kPassword[] = "secret";

[[noreturn]] void die(std::string_view what, const Status& st) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(),
               st.message().c_str());
  std::exit(1);
}

// The simulated fleet and everything a Fleet needs, made once per pause.
// The bench relays no chat: its servers are in no relay group.
class NoRelay final : public manager::ChatForwarder {
 public:
  void Relay(const config::Server&, const ark::ChatLine&, std::string_view) override {}
};

class Bench {
 public:
  explicit Bench(std::chrono::milliseconds pause) {
    std::string tmpl = (fs::temp_directory_path() / "tw-fleet-do-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp", Error("failed"));
    root_ = tmpl;

    fakeark::FleetOptions fo;
    fo.count = kServers;
    fo.query_base = fakeark::kNoQuery;
    fo.threads = 2;
    fo.server.password = kPassword;
    auto ark = fakeark::Fleet::Start(fo);
    if (!ark) die("fakeark", ark.error());
    ark_ = std::move(*ark);
    // Without a pause the simulator's own answer serves, with no timer.
    for (size_t i = 0; pause.count() > 0 && i < ark_->Size(); ++i) {
      ark_->At(i).ScriptCommand(
          "SaveWorld", fakeark::Reply().Pause(pause).Echo(fakeark::kTypeResponse, "World Saved"));
    }

    auto holder = config::Holder::Load((root_ / "tidewatch.json").string());
    if (!holder) die("holder", holder.error());
    holder_ = std::move(*holder);
    std::vector<config::Server> servers;
    for (size_t i = 0; i < ark_->Size(); ++i) {
      config::Server s;
      s.id = "s" + std::to_string(i);
      s.name = s.id;
      s.host = "127.0.0.1";
      s.rcon_port = ark_->At(i).RconPort();
      s.password = kPassword;
      servers.push_back(s);
    }
    const std::string data = (root_ / "data").string();
    Status st = holder_->Update([&](config::Config& c) {
      c.data_dir = data;
      c.servers = servers;
      return Status();
    });
    if (!st.ok()) die("configure", st);

    Clock& clock = Clock::Real();
    auto hub = manager::Hub::Open(data, clock);
    if (!hub) die("hub", hub.error());
    hub_ = std::move(*hub);
    auto players = manager::PlayerDB::Open(data, clock);
    if (!players) die("players", players.error());
    players_ = std::move(*players);
    auto bans = manager::BanDB::Open(data, clock);
    if (!bans) die("bans", bans.error());
    bans_ = std::move(*bans);
    auto sessions = manager::SessionLog::Open(data, clock);
    if (!sessions) die("sessions", sessions.error());
    sessions_ = std::move(*sessions);
    svc_ = std::make_unique<manager::Services>(
        manager::Services{*holder_, *hub_, *players_, *bans_, *sessions_, clock, data});
    fleet_ = std::make_unique<manager::Fleet>(*svc_, [this](std::string_view id) {
      auto it = inst_.find(id);
      return it == inst_.end() ? nullptr : it->second;
    });
    for (const config::Server& s : servers) {
      inst_.emplace(s.id, std::make_shared<manager::Instance>(
                              *svc_, manager::Peers{.relay = no_relay_, .banner = *fleet_}, s));
    }
  }

  ~Bench() {
    inst_.clear();  // The instances use the fleet as their banner.
    fleet_.reset();
    svc_.reset();
    sessions_.reset();
    bans_.reset();
    players_.reset();
    hub_.reset();
    holder_.reset();
    ark_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  manager::Fleet& fleet() { return *fleet_; }
  manager::Instance& first() { return *inst_.begin()->second; }
  std::vector<std::shared_ptr<manager::Instance>> all() const {
    std::vector<std::shared_ptr<manager::Instance>> out;
    for (const auto& [id, in] : inst_) out.push_back(in);
    return out;
  }

 private:
  fs::path root_;
  std::unique_ptr<fakeark::Fleet> ark_;
  std::unique_ptr<config::Holder> holder_;
  std::unique_ptr<manager::Hub> hub_;
  std::unique_ptr<manager::PlayerDB> players_;
  std::unique_ptr<manager::BanDB> bans_;
  std::unique_ptr<manager::SessionLog> sessions_;
  NoRelay no_relay_;
  std::unique_ptr<manager::Services> svc_;
  std::map<std::string, std::shared_ptr<manager::Instance>, std::less<>> inst_;
  std::unique_ptr<manager::Fleet> fleet_;
};

// One bench per pause, kept for the whole program: connections stay open
// between iterations, as they do between a watch loop's polls.
Bench& benchFor(int64_t pause_ms) {
  static std::map<int64_t, std::unique_ptr<Bench>> benches;
  auto& b = benches[pause_ms];
  if (!b) b = std::make_unique<Bench>(std::chrono::milliseconds(pause_ms));
  return *b;
}

void BM_Do(benchmark::State& state) {
  Bench& b = benchFor(state.range(0));
  manager::Action save;
  save.name = manager::kActionSave;
  size_t failed = 0;
  for (auto _ : state) {
    auto res = b.fleet().Do("bench", save);
    if (!res) die("Do", res.error());
    for (const auto& r : *res) failed += r.ok ? 0 : 1;
  }
  state.counters["failed"] = static_cast<double>(failed);
}

void BM_OneExchange(benchmark::State& state) {
  Bench& b = benchFor(state.range(0));
  for (auto _ : state) {
    auto reply = b.first().Rcon().Exec("SaveWorld");
    if (!reply) die("Exec", reply.error());
  }
}

void BM_OneAfterAnother(benchmark::State& state) {
  Bench& b = benchFor(state.range(0));
  const auto all = b.all();
  for (auto _ : state) {
    for (const auto& in : all) {
      auto reply = in->Rcon().Exec("SaveWorld");
      if (!reply) die("Exec", reply.error());
    }
  }
}

BENCHMARK(BM_Do)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneExchange)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneAfterAnother)
    ->Arg(0)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
