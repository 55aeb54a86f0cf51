// The event hub's two costs that matter: Publish throughput with the log file
// open (numbering, ring, one JSON line appended per event, rotation as the log
// passes 20 MiB, and the hand-off to subscribers), and Hub::Open reading back a
// full 20 MiB events.jsonl at start.
//
// Publish is measured with no subscriber, with 64 subscribers that never read
// (every queue full, so each offer is the drop path), with 64 subscribers
// drained by one reader thread (each offer queues), and with the log closed,
// which shows what the file write costs.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/clock.h"
#include "base/json_record.h"
#include "manager/hub.h"

namespace {

namespace fs = std::filesystem;
using tw::manager::Event;
using tw::manager::Hub;

// A fresh directory for one benchmark run, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tw-hub-bench-XXXXXX").string();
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

// An event the size of a typical join.
Event sample(int i) {
  Event e;
  e.server = "island-1";
  e.type = tw::manager::kEventJoin;
  e.message = "Survivor " + std::to_string(i % 1000) + " joined The Island";
  e.steam_id = "76561198000" + std::to_string(100000 + i % 900000);
  return e;
}

// kDrained: one reader thread takes every event from every queue as soon as
// it is there (the worst case for the queues' cache lines, which move between
// the two cores on each event). kBatched: the reader drains all queues, then
// sleeps 100 microseconds, as an asynchronous reader woken now and then does.
enum class Subscribers { kNone, kIdle, kDrained, kBatched };

void runPublish(benchmark::State& state, Subscribers mode, bool close_log) {
  TempDir dir;
  auto hub = tw::manager::Hub::Open(dir.path(), tw::Clock::Real());
  if (!hub) {
    state.SkipWithError(hub.error().message().c_str());
    return;
  }
  if (close_log) (*hub)->Close();
  std::vector<std::shared_ptr<tw::manager::Subscription>> subs;
  if (mode != Subscribers::kNone) {
    for (int i = 0; i < 64; ++i) subs.push_back((*hub)->Subscribe());
  }
  std::atomic<int64_t> drained{0};
  std::jthread reader;
  if (mode == Subscribers::kDrained || mode == Subscribers::kBatched) {
    reader = std::jthread([&, mode](std::stop_token stop) {
      Event e;
      while (!stop.stop_requested()) {
        int64_t n = 0;
        for (const auto& s : subs) {
          while (s->TryPop(e)) ++n;
        }
        drained.fetch_add(n, std::memory_order_relaxed);
        if (mode == Subscribers::kBatched) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize((*hub)->Publish(sample(i++)));
  state.SetItemsProcessed(state.iterations());
  if (reader.joinable()) {
    reader.request_stop();
    reader.join();
    state.counters["delivered/event"] =
        static_cast<double>(drained.load()) / static_cast<double>(state.iterations());
  }
}

void BM_PublishNoSubscribers(benchmark::State& state) {
  runPublish(state, Subscribers::kNone, false);
}
BENCHMARK(BM_PublishNoSubscribers)->MinTime(2.0);

void BM_Publish64IdleSubscribers(benchmark::State& state) {
  runPublish(state, Subscribers::kIdle, false);
}
BENCHMARK(BM_Publish64IdleSubscribers)->MinTime(2.0);

void BM_Publish64DrainedSubscribers(benchmark::State& state) {
  runPublish(state, Subscribers::kDrained, false);
}
BENCHMARK(BM_Publish64DrainedSubscribers)->MinTime(2.0)->UseRealTime();

void BM_Publish64BatchedSubscribers(benchmark::State& state) {
  runPublish(state, Subscribers::kBatched, false);
}
BENCHMARK(BM_Publish64BatchedSubscribers)->MinTime(2.0)->UseRealTime();

void BM_PublishLogClosed(benchmark::State& state) { runPublish(state, Subscribers::kNone, true); }
BENCHMARK(BM_PublishLogClosed)->MinTime(2.0);

// Hub::Open on a data directory whose events.jsonl holds just under 20 MiB of
// typical events, the most it holds before rotation.
void BM_HubOpenReadBack20MiB(benchmark::State& state) {
  TempDir dir;
  {
    std::ofstream out(dir.path() / tw::manager::kLogName, std::ios::binary);
    const auto t = tw::Clock::Real().Now();
    int64_t size = 0;
    for (int64_t id = 1;; ++id) {
      Event e = sample(static_cast<int>(id));
      e.id = id;
      e.time = t + std::chrono::milliseconds(id);
      std::string line = tw::json::Marshal(e) + "\n";
      if (size + static_cast<int64_t>(line.size()) > tw::manager::kLogRotateBytes) break;
      out << line;
      size += static_cast<int64_t>(line.size());
    }
  }
  const auto bytes = fs::file_size(dir.path() / tw::manager::kLogName);
  for (auto _ : state) {
    auto hub = tw::manager::Hub::Open(dir.path(), tw::Clock::Real());
    if (!hub) {
      state.SkipWithError(hub.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(hub);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_HubOpenReadBack20MiB)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
