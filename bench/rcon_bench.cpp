// One RCON command exchange on loopback: Client::Exec of ListPlayers (three
// players online) against the simulated server, beside the floor: a raw
// blocking socket sending the same command packet and reading the same reply
// packet from a minimal server in this program. Exec against that minimal
// server as well separates the client's own cost from the simulator's.
//
// Every exchange is timed on its own; the counters p50_us and p99_us are its
// median and 99th percentile, exchanges/s the rate over the run. Run
//
//   rcon_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// from a Release build with TW_BENCH on, and compare the medians.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "fakeark/fakeark.h"
#include "rcon/client.h"
#include "rcon/packet.h"

namespace {

using namespace tw;
using SteadyClock = std::chrono::steady_clock;

constexpr char kPassword[] = "secret";
constexpr char kCommand[] = "ListPlayers";
constexpr int32_t kRawId = 2;

struct BenchPlayer {
  const char* name;
  const char* steam_id;
};
constexpr BenchPlayer kPlayers[] = {
    {"Alice", "76561198000000001"}, {"Bob", "76561198000000002"}, {"Carol", "76561198000000003"}};

// The game's answer to ListPlayers with kPlayers online.
std::string playerList() {
  std::string out;
  for (size_t i = 0; i < std::size(kPlayers); ++i) {
    out += std::to_string(i) + ". " + kPlayers[i].name + ", " + kPlayers[i].steam_id + "\n";
  }
  return out;
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads exactly n bytes; false at the end of the stream or on an error.
bool readFull(int fd, char* buf, size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, buf, n, 0);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t w = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (w <= 0) return false;
    at += static_cast<size_t>(w);
  }
  return true;
}

// The least an RCON server can do: accepts one connection at a time, answers
// every sign-in as accepted and every command with the player list, in one
// write each. Its thread waits in short poll slices so that the destructor
// can stop it.
class MiniServer {
 public:
  MiniServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) die("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    if (::listen(listen_fd_, 8) != 0) die("listen");
    socklen_t len = sizeof addr;
    if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      die("getsockname");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~MiniServer() {
    thread_.request_stop();
    thread_.join();
    ::close(listen_fd_);
  }

  uint16_t port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  static bool readable(int fd, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve(std::stop_token stop) {
    const std::string list = playerList();
    std::vector<char> buf;
    while (readable(listen_fd_, stop)) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      noDelay(fd);
      std::array<char, 4> head;
      while (readable(fd, stop) && readFull(fd, head.data(), head.size())) {
        int32_t size;
        std::memcpy(&size, head.data(), sizeof size);  // little-endian hosts only
        if (size < rcon::kMinPacketSize || size > rcon::kMaxPacketSize) break;
        buf.resize(static_cast<size_t>(size));
        if (!readFull(fd, buf.data(), buf.size())) break;
        int32_t id;
        int32_t type;
        std::memcpy(&id, buf.data(), sizeof id);
        std::memcpy(&type, buf.data() + 4, sizeof type);
        const std::string answer = type == rcon::kTypeAuth
                                       ? rcon::EncodePacket(id, rcon::kTypeResponse, "") +
                                             rcon::EncodePacket(id, rcon::kTypeCommand, "")
                                       : rcon::EncodePacket(id, rcon::kTypeResponse, list);
        if (!writeAll(fd, answer)) break;
      }
      ::close(fd);
    }
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::jthread thread_;
};

// Times each exchange and reports the median and 99th percentile.
class Latencies {
 public:
  explicit Latencies(benchmark::State& state) : state_(state) {}
  ~Latencies() {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    auto at = [&](double q) {
      const auto i = static_cast<size_t>(q * static_cast<double>(times_.size() - 1));
      return std::chrono::duration<double, std::micro>(times_[i]).count();
    };
    state_.counters["p50_us"] = at(0.50);
    state_.counters["p99_us"] = at(0.99);
    state_.counters["exchanges/s"] =
        benchmark::Counter(static_cast<double>(state_.iterations()), benchmark::Counter::kIsRate);
  }
  void Add(SteadyClock::duration d) { times_.push_back(d); }

 private:
  benchmark::State& state_;
  std::vector<SteadyClock::duration> times_;
};

void runExec(benchmark::State& state, const std::string& addr) {
  auto client = rcon::Client::New(addr, kPassword);
  const std::string want = playerList();
  if (auto warm = client->Exec(kCommand); !warm || *warm != want) {
    state.SkipWithError(warm ? "unexpected reply" : warm.error().message().c_str());
    return;
  }
  Latencies latencies(state);
  for (auto _ : state) {
    const auto start = SteadyClock::now();
    auto reply = client->Exec(kCommand);
    latencies.Add(SteadyClock::now() - start);
    if (!reply) {
      state.SkipWithError(reply.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
  }
}

// Exec over the client's kept connection against the simulated server.
void BM_ExecFakeArk(benchmark::State& state) {
  fakeark::Options options;
  options.password = kPassword;
  options.query_port = fakeark::kNoQuery;
  auto server = fakeark::Server::Start(options);
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  for (const BenchPlayer& p : kPlayers) (*server)->AddPlayer(p.name, p.steam_id);
  runExec(state, (*server)->RconAddr());
}
BENCHMARK(BM_ExecFakeArk)->UseRealTime();

// Exec against the minimal server: the client's share of the exchange.
void BM_ExecMini(benchmark::State& state) {
  MiniServer server;
  runExec(state, server.addr());
}
BENCHMARK(BM_ExecMini)->UseRealTime();

// The floor: the same packets over a raw blocking socket to the minimal server.
void BM_RawPingPong(benchmark::State& state) {
  MiniServer server;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(server.port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  noDelay(fd);
  timeval tv{2, 0};  // A lost answer ends the run instead of hanging it.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const std::string request = rcon::EncodePacket(kRawId, rcon::kTypeCommand, kCommand);
  const std::string reply = rcon::EncodePacket(kRawId, rcon::kTypeResponse, playerList());
  std::vector<char> buf(reply.size());
  {
    Latencies latencies(state);
    for (auto _ : state) {
      const auto start = SteadyClock::now();
      const bool ok = writeAll(fd, request) && readFull(fd, buf.data(), buf.size());
      latencies.Add(SteadyClock::now() - start);
      if (!ok) {
        state.SkipWithError("raw exchange failed");
        break;
      }
      benchmark::DoNotOptimize(buf.data());
    }
  }
  ::close(fd);
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
