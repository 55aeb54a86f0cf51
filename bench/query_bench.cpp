// The server information query against the simulated server, beside the
// floor: a raw UDP round trip of the same bytes (the 25-byte request, and the
// 29-byte one after a challenge, answered with the same datagrams) against a
// minimal echo in this program. Compare the median of Query with that of
// RawRoundTrip at the same challenge setting (argument 0: none, 1: one).
//
//   query_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// from a Release build with TW_BENCH on.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "ark/query.h"
#include "fakeark/fakeark.h"

namespace {

using namespace tw;

constexpr uint32_t kChallenge = 0x5EED5EED;

// The information answer both servers send.
fakeark::InfoFields answerFields() {
  fakeark::InfoFields f;
  f.name = "Tidewatch Bench Server";
  f.map = "TheIsland";
  f.players = 12;
  f.max_players = 70;
  f.version = "1.0.0";
  return f;
}

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

// A UDP socket on 127.0.0.1 that answers a 25-byte request with the challenge
// (when on) or the information answer, and anything longer with the
// information answer: the least a server can do for this exchange. Its thread
// polls in short slices so the destructor can stop it.
class Echo {
 public:
  explicit Echo(bool challenge) : challenge_(challenge) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) die("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~Echo() {
    thread_.request_stop();
    thread_.join();
    ::close(fd_);
  }

  uint16_t port() const { return port_; }

 private:
  void serve(std::stop_token stop) {
    const std::string info = fakeark::InfoDatagram(answerFields());
    const std::string challenge = fakeark::ChallengeDatagram(kChallenge);
    std::array<char, 1500> buf;
    while (!stop.stop_requested()) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const ssize_t n =
          ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&peer), &len);
      if (n <= 0) continue;
      const std::string& reply = challenge_ && n == 25 ? challenge : info;
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
  }

  const bool challenge_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::jthread thread_;
};

// Query against the simulated server: a new socket, one or two round trips
// and the parse, as the watch loop does it.
void BM_Query(benchmark::State& state) {
  fakeark::Options options;
  options.name = answerFields().name;
  options.challenge = state.range(0) != 0;
  auto server = fakeark::Server::Start(options);
  if (!server) {
    state.SkipWithError(server.error().message().c_str());
    return;
  }
  const std::string addr = (*server)->QueryAddr();
  for (auto _ : state) {
    auto info = ark::Query(addr, std::chrono::seconds(2));
    if (!info) {
      state.SkipWithError(info.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Query)->Arg(0)->Arg(1)->UseRealTime();

// The floor: the same datagrams over one connected raw socket to the echo.
void BM_RawRoundTrip(benchmark::State& state) {
  const bool challenge = state.range(0) != 0;
  Echo echo(challenge);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(echo.port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
  timeval tv{2, 0};  // A lost datagram ends the run instead of hanging it.
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const std::string request = fakeark::InfoRequest();
  const std::string answered = fakeark::InfoRequest(kChallenge);
  std::array<char, ark::kQueryBufferSize> buf;
  for (auto _ : state) {
    ::send(fd, request.data(), request.size(), 0);
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (challenge && n > 0) {
      ::send(fd, answered.data(), answered.size(), 0);
      n = ::recv(fd, buf.data(), buf.size(), 0);
    }
    if (n <= 0) {
      state.SkipWithError("no answer from the echo");
      break;
    }
    benchmark::DoNotOptimize(buf);
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

// The parse alone, to show how little of a query it is.
void BM_ParseInfo(benchmark::State& state) {
  fakeark::InfoFields f = answerFields();
  f.name += " (v358.24)";
  const std::string datagram = fakeark::InfoDatagram(f);
  for (auto _ : state) {
    auto info = ark::ParseInfo(datagram);
    benchmark::DoNotOptimize(info);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInfo);

}  // namespace

BENCHMARK_MAIN();
