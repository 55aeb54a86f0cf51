#pragma once

// The inside of one simulated server, shared by the files that each hold one
// concern of it: server.cpp (start, stop, the test controls, the lively
// players), rcon_session.cpp (the RCON listener and its connections) and
// a2s.cpp (the query socket). The game state is a World (world.h), the
// test's faults a Faults (faults.h), the game's log a GameLog (game_log.h)
// and what differs between the games a GameForms (game_forms.h). Internal to
// tools/fakeark.
//
// Shared (through shared_ptr) by its Server and by the completion handlers
// in flight, so a handler never outlives what it uses. Two kinds of state:
// - sockets, timers and the connection set live on strand_ and are touched
//   only by handlers running there (public calls post to it and wait);
// - the world, settings, faults, log and counts are guarded by mu_, which
//   is never held across I/O and takes no other lock;
// - the game's log file is guarded by log_mu_, taken before mu_ where both
//   are needed, so that the log's lines follow the world's changes in order.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/mutex.h"
#include "fakeark/fakeark.h"
#include "fakeark/faults.h"
#include "fakeark/game_forms.h"
#include "fakeark/game_log.h"
#include "fakeark/runtime.h"
#include "fakeark/world.h"

namespace tw::fakeark {

// Datagrams larger than this are not A2S_INFO requests; they are cut.
inline constexpr size_t kDatagramCap = 1500;

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  using Ms = std::chrono::milliseconds;

  Impl(Runtime& rt, Options o);

  // ---- Called from outside the runtime: post to the strand and wait.

  Status Start();
  void Stop();
  // Everything closed and every timer off: the server is about to go away.
  void Shutdown();
  void SetLively(int crowd, Ms tick);

  uint16_t RconPort() const { return rcon_port_; }
  uint16_t QueryPort() const { return query_port_; }
  const std::string& Host() const { return host_; }

  // Carries out `change` on the world and writes the lines it noted for the
  // game's log; returns what `change` returned.
  bool ChangeWorld(const std::function<bool(World&)>& change) TW_EXCLUDES(mu_, log_mu_);

  // ---- Game state and controls.

  // The host and the ports asked for, never written again: any thread may
  // read them.
  const std::string host_;
  const int rcon_option_;
  const int query_option_;
  const GameForms& forms_;

  mutable Mutex log_mu_ TW_ACQUIRED_BEFORE(mu_);
  GameLog game_log_ TW_GUARDED_BY(log_mu_);

  mutable Mutex mu_;
  mutable CondVar cv_;  // running_ changes, commands logged
  bool running_ TW_GUARDED_BY(mu_) = false;
  World world_ TW_GUARDED_BY(mu_);
  Faults faults_ TW_GUARDED_BY(mu_);
  // The password, name, map, max players, version, challenge switch and
  // restart_after as they stand now.
  Options opts_ TW_GUARDED_BY(mu_);
  uint32_t challenge_ TW_GUARDED_BY(mu_) = 0;
  std::deque<Received> log_ TW_GUARDED_BY(mu_);
  std::function<void(const Received&)> watch_ TW_GUARDED_BY(mu_);
  std::deque<std::string> query_log_ TW_GUARDED_BY(mu_);
  Stats stats_ TW_GUARDED_BY(mu_);
  std::mt19937 rng_ TW_GUARDED_BY(mu_);

 private:
  struct Conn {
    explicit Conn(boost::asio::ip::tcp::socket s, uint64_t n) : socket(std::move(s)), number(n) {}
    boost::asio::ip::tcp::socket socket;
    const uint64_t number;
    std::array<char, 4> header{};
    std::string body;
    bool signed_in = false;
    int answered = 0;
  };
  using ConnPtr = std::shared_ptr<Conn>;

  template <typename F>
  auto onStrand(F f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto fut = task.get_future();
    boost::asio::dispatch(strand_, [&task] { task(); });
    return fut.get();
  }

  // ---- Start and stop (server.cpp); on strand_.

  Status startHere() TW_EXCLUDES(mu_, log_mu_);
  void stopHere() TW_EXCLUDES(mu_);

  // ---- RCON (rcon_session.cpp); on strand_.

  void accept(uint64_t gen);
  void drop(const ConnPtr& c) TW_EXCLUDES(mu_);
  void readHeader(const ConnPtr& c);
  void readBody(const ConnPtr& c);
  void onPacket(const ConnPtr& c, Packet p);
  // Fills the sign-in answer; false when none is to be sent.
  bool signIn(Conn& c, const Packet& p, std::vector<Action>& acts) TW_EXCLUDES(mu_);
  // Fills a command's answer; false when none is to be sent.
  bool command(Conn& c, const Packet& p, std::vector<Action>& acts) TW_EXCLUDES(mu_, log_mu_);
  // Logs the command and, unless commands hang, fills its answer and sets
  // `exit` for DoExit; false when no answer is to be sent.
  bool logAndCarryOut(Conn& c, const Packet& p, const Received& received, std::vector<Action>& acts,
                      bool& exit) TW_REQUIRES(mu_);
  void run(const ConnPtr& c, std::shared_ptr<std::vector<Action>> acts, size_t i);
  // DoExit: the game process ends; it comes back only when started again, or
  // by itself after restart_after.
  void goDown() TW_EXCLUDES(mu_);

  // ---- A2S_INFO (a2s.cpp); on strand_.

  void receiveQuery(uint64_t gen);
  void answerQuery(std::string request) TW_EXCLUDES(mu_);
  // The game's answer to one datagram; nothing for what is not a request.
  std::optional<std::string> normalQueryAnswer(const std::string& request) TW_REQUIRES(mu_);

  // ---- Lively players for demos (server.cpp); on strand_.

  // Next tick after `wait`, or after half to one and a half ticks by chance.
  void armLively(std::optional<Ms> wait = std::nullopt) TW_EXCLUDES(mu_);
  void livelyTick() TW_EXCLUDES(mu_, log_mu_);

  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  // On strand_ only:
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::optional<boost::asio::ip::udp::socket> udp_;
  std::set<ConnPtr> conns_;
  uint64_t generation_ = 0;  // bumped by every start and stop; stale handlers bail
  bool bound_once_ = false;
  std::array<char, kDatagramCap> datagram_{};
  boost::asio::ip::udp::endpoint peer_;
  boost::asio::steady_timer restart_timer_;
  boost::asio::steady_timer lively_timer_;
  int lively_crowd_ = 0;
  Ms lively_tick_{4000};
  // Written by the first successful start only (before Start returns),
  // read-only afterwards; so any thread may read them.
  uint16_t rcon_port_ = 0;
  uint16_t query_port_ = 0;
};

}  // namespace tw::fakeark
