// The fleet load test: one manager watching many simulated servers (1,000 by
// default) at poll_seconds 1 for a minute, the way `serve` would. The
// simulated servers run in a separate tidewatch-fakeark process so that
// their CPU time is not counted. Reported, for the tidewatch side only:
//
//   cpu    user+sys time over the measured window, as cores (goal <= 1)
//   rss    resident set at the end and at its peak (goal <= 256 MB)
//   polls  the spread between consecutive successful polls of each server:
//          every interval between two last_seen stamps minus the period,
//          as p50/p90/p99/max (goal: p99 <= 100 ms), and how many polls
//          were missed altogether (an interval of two periods or more)
//
// The last_seen stamps are read through Views a few times a second by a
// sampler thread; its own CPU time is measured and left out of the figure.
//
//   build/release/bench/fleet_bench -count 1000 -seconds 60
//
// from a Release build (cmake -DCMAKE_BUILD_TYPE=Release). -query-base N
// also asks every server's information over UDP (ports N to N+count-1 must
// be free); -fakeark gives the simulator's path when it is not beside the
// bench directory.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/flags.h"
#include "config/holder.h"
#include "manager/manager.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tw::manager::Manager;
using tw::manager::View;

// How often the sampler reads the views; well below the poll period so that
// it sees every last_seen stamp.
constexpr auto kSampleEvery = 100ms;

[[noreturn]] void die(const std::string& what) {
  fmt::print(stderr, "fleet_bench: {}\n", what);
  std::exit(1);
}

void raiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

double cpuSeconds(const rusage& r) {
  auto sec = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return sec(r.ru_utime) + sec(r.ru_stime);
}

double selfCpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpuSeconds(r);
}

double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The resident set now, in MiB, from /proc/self/status.
double rssNowMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double rssPeakMiB() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss / 1024.0;
}

// The simulated fleet in a child process; its address lines are read from
// its standard output.
struct FakeFleet {
  pid_t pid = -1;
  std::vector<std::string> rcon;   // "127.0.0.1:PORT" per server
  std::vector<std::string> query;  // empty entries without a query port

  ~FakeFleet() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

void startFleet(FakeFleet& f, const std::string& path, int64_t count, int64_t players,
                int64_t query_base) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) die("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {path,
                                   "-count",
                                   std::to_string(count),
                                   "-rcon-port",
                                   "0",
                                   "-query-port",
                                   std::to_string(query_base == 0 ? -1 : query_base),
                                   "-players",
                                   std::to_string(players)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&f.pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) die(fmt::format("cannot start {}: {}", path, std::strerror(rc)));

  FILE* in = fdopen(out[0], "r");
  char* line = nullptr;
  size_t cap = 0;
  while (static_cast<int64_t>(f.rcon.size()) < count && getline(&line, &cap, in) > 0) {
    std::string s(line);
    if (s.rfind("server ", 0) != 0) continue;  // the ports line before the servers' lines
    auto field = [&](std::string_view key) {
      auto at = s.find(key);
      if (at == std::string::npos) return std::string();
      auto start = at + key.size();
      return s.substr(start, s.find(' ', start) - start);
    };
    f.rcon.push_back(field(" rcon="));
    std::string q = field(" query=");
    f.query.push_back(q == "off" ? "" : q);
  }
  free(line);
  fclose(in);
  if (static_cast<int64_t>(f.rcon.size()) < count) die("the simulator did not start every server");
}

int64_t portOf(const std::string& addr) { return std::stoll(addr.substr(addr.rfind(':') + 1)); }

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

}  // namespace

int main(int argc, char** argv) {
  tw::FlagSet flags("fleet_bench");
  int64_t* count = flags.Int("count", 1000, "simulated servers");
  int64_t* seconds = flags.Int("seconds", 60, "length of the measured window");
  int64_t* warmup = flags.Int("warmup", 5, "seconds before measuring");
  int64_t* poll = flags.Int("poll", 1, "poll_seconds");
  int64_t* players = flags.Int("players", 5, "players online on each server");
  int64_t* query_base = flags.Int("query-base", 0, "first query port (0: no query)");
  std::string* fakeark = flags.String(
      "fakeark", (fs::path(argv[0]).parent_path() / ".." / "tidewatch-fakeark").string(),
      "path of tidewatch-fakeark");
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = flags.Parse(args, std::cerr)) return *code;

  raiseFileLimit();
  FakeFleet fleet;
  startFleet(fleet, *fakeark, *count, *players, *query_base);

  std::string tmpl = (fs::temp_directory_path() / "tw-fleet-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp failed");
  const fs::path root = tmpl;
  auto holder = tw::config::Holder::Load((root / "tidewatch.json").string());
  if (!holder) die(holder.error().message());
  tw::Status st = (*holder)->Update([&](tw::config::Config& c) {
    c.data_dir = (root / "data").string();
    c.poll_seconds = *poll;
    for (size_t i = 0; i < fleet.rcon.size(); ++i) {
      c.servers.push_back(
          tw::config::Server{.id = fmt::format("s{:04}", i + 1),
                             .name = "",
                             .host = "127.0.0.1",
                             .rcon_port = portOf(fleet.rcon[i]),
                             .password = "secret",
                             .query_port = fleet.query[i].empty() ? 0 : portOf(fleet.query[i])});
    }
    return tw::Status();
  });
  if (!st.ok()) die(st.message());

  auto mgr = Manager::New(**holder);
  if (!mgr) die(mgr.error().message());
  std::stop_source stop;
  const double cpu_before_start = selfCpu();
  (*mgr)->Start(stop.get_token());
  std::this_thread::sleep_for(std::chrono::seconds(*warmup));

  const auto period = std::chrono::seconds(*poll);
  std::vector<double> lateness_ms;  // interval minus period, per poll
  int64_t missed = 0;
  double sampler_cpu = 0;
  const double cpu0 = selfCpu();
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::jthread sampler([&](std::stop_token s) {
      const double own0 = threadCpu();
      std::map<std::string, tw::WallTime> last;
      const auto end = t0 + std::chrono::seconds(*seconds);
      auto next = t0;
      while (!s.stop_requested() && std::chrono::steady_clock::now() < end) {
        for (const View& v : (*mgr)->Views()) {
          if (!v.state.last_seen) continue;
          auto [it, fresh] = last.try_emplace(v.id, *v.state.last_seen);
          if (fresh || it->second == *v.state.last_seen) continue;
          const auto interval = *v.state.last_seen - it->second;
          it->second = *v.state.last_seen;
          lateness_ms.push_back(
              std::chrono::duration<double, std::milli>(interval - period).count());
          if (interval >= 2 * period) missed += interval / period - 1;
        }
        next += kSampleEvery;
        std::this_thread::sleep_until(next);
      }
      sampler_cpu = threadCpu() - own0;
    });
    sampler.join();  // It ends by itself with the window.
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = selfCpu() - cpu0 - sampler_cpu;
  const double rss_now = rssNowMiB();

  int online = 0;
  for (const View& v : (*mgr)->Views()) online += v.state.online ? 1 : 0;
  stop.request_stop();
  (*mgr)->Wait();
  mgr->reset();
  std::error_code ec;
  fs::remove_all(root, ec);

  const size_t polls = lateness_ms.size();
  std::vector<double> abs_late;
  for (double l : lateness_ms) abs_late.push_back(std::abs(l));
  fmt::print(
      "servers          {} ({} online at the end), poll_seconds {}, {} players each, "
      "query {}\n",
      *count, online, *poll, *players, *query_base > 0 ? "on" : "off");
  fmt::print("window           {:.1f} s after {} s of warm-up (start-up cost {:.2f} s CPU)\n", wall,
             *warmup, cpu0 - cpu_before_start);
  fmt::print("cpu              {:.2f} s user+sys = {:.3f} cores (sampler's {:.2f} s left out)\n",
             cpu, cpu / wall, sampler_cpu);
  fmt::print("rss              {:.1f} MiB now, {:.1f} MiB peak\n", rss_now, rssPeakMiB());
  fmt::print("polls            {} seen ({:.1f}/s), {} missed\n", polls, polls / wall, missed);
  fmt::print("interval-period  p50 {:.1f} ms, p90 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms\n",
             percentile(lateness_ms, 0.50), percentile(lateness_ms, 0.90),
             percentile(lateness_ms, 0.99), percentile(lateness_ms, 1.0));
  fmt::print("|interval-period| p99 {:.1f} ms\n", percentile(abs_late, 0.99));
  return 0;
}
