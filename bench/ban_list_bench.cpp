// The ban list that game servers fetch, with 100,000 bans in the store: what
// one fetch costs while the list is kept (the shared bytes and a place among
// the fetches being sent), against what a build costs, which a fetch paid
// every time before the list was kept and now pays once per change of the
// bans. The build is timed after a ban is added, the change that makes the
// kept list stale.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "manager/ban_db.h"
#include "manager/save_json.h"
#include "web/ban_list_cache.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBans = 100'000;

// A fresh directory for one benchmark run, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw-ban-list-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string steamId(int i) { return "76561198" + std::to_string(100'000'000 + i); }

// A store of kBans permanent bans on every server, read from a bans.json
// written once.
std::unique_ptr<tw::manager::BanDB> fullStore(const fs::path& dir) {
  const tw::WallTime now = tw::Clock::Real().Now();
  std::vector<tw::manager::Ban> all;
  all.reserve(kBans);
  for (int i = 0; i < kBans; ++i) {
    all.push_back({.steam_id = steamId(i),
                   .name = "Survivor",
                   .reason = "griefing",
                   .by = "moderator",
                   .at = now});
  }
  if (!tw::manager::SaveJSON(dir / tw::manager::kBansFile, all).ok()) return nullptr;
  auto db = tw::manager::BanDB::Open(dir, tw::Clock::Real());
  if (!db.ok()) return nullptr;
  return std::move(*db);
}

void BM_FetchKeptList(benchmark::State& state) {
  TempDir dir;
  std::unique_ptr<tw::manager::BanDB> bans = fullStore(dir.path());
  if (!bans) return state.SkipWithError("no ban store");
  tw::web::BanList list(*bans, tw::Clock::Real());
  (void)list.Current("");
  for (auto _ : state) {
    std::shared_ptr<void> place = list.EnterFetch();
    std::shared_ptr<const std::string> bytes =
        list.Stale("") ? list.Current("") : list.LastBuilt("");
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_FetchKeptList);

void BM_BuildAfterAChange(benchmark::State& state) {
  TempDir dir;
  std::unique_ptr<tw::manager::BanDB> bans = fullStore(dir.path());
  if (!bans) return state.SkipWithError("no ban store");
  tw::web::BanList list(*bans, tw::Clock::Real());
  int next = kBans;
  for (auto _ : state) {
    state.PauseTiming();
    (void)bans->Add(
        {.steam_id = steamId(next++), .by = "moderator", .at = tw::Clock::Real().Now()});
    state.ResumeTiming();
    benchmark::DoNotOptimize(list.Current(""));
  }
}
BENCHMARK(BM_BuildAfterAChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
