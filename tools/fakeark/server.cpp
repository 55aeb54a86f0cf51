// The simulated server itself: the RCON listener and its connections, the
// query socket, the game state the console commands act on, and the test
// controls.

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <random>
#include <set>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "base/mutex.h"
#include "fakeark/fakeark.h"
#include "fakeark/internal.h"
#include "fakeark/runtime.h"

namespace tw::fakeark {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Ms = std::chrono::milliseconds;

namespace {

// The command log keeps at most this many entries (oldest dropped), so a demo
// server that runs for days does not grow without end.
constexpr size_t kLogLimit = 100000;
// Datagrams larger than this are not A2S_INFO requests; they are cut.
constexpr size_t kDatagramCap = 1500;
// Pause after a failed accept before the next one.
constexpr Ms kAcceptRetry{50};

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int32_t readInt32LE(const char* p) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(p[i]);
  return static_cast<int32_t>(u);
}

// The reply text as packets of at most kMaxBody bytes, all with `id`.
std::string splitReply(int32_t id, std::string_view text) {
  std::string out;
  if (text.empty()) return EncodePacket(id, kTypeResponse, "");
  for (size_t at = 0; at < text.size(); at += kMaxBody) {
    out += EncodePacket(id, kTypeResponse, text.substr(at, kMaxBody));
  }
  return out;
}

// What a connection does after a request: write bytes, wait, close, or take
// the whole server down (DoExit). Consecutive writes are merged into one.
struct Action {
  enum class Kind { kWrite, kWait, kClose, kExit };
  Kind kind = Kind::kWrite;
  std::string bytes;
  Ms wait{0};
};

void addWrite(std::vector<Action>& acts, std::string bytes) {
  if (!acts.empty() && acts.back().kind == Action::Kind::kWrite) {
    acts.back().bytes += bytes;
  } else {
    acts.push_back({Action::Kind::kWrite, std::move(bytes), Ms{0}});
  }
}

// Turns a scripted reply into actions for a request with id `request_id`.
std::vector<Action> scriptActions(const Reply& reply, int32_t request_id) {
  std::vector<Action> acts;
  for (const auto& step : reply.steps()) {
    if (const auto* p = std::get_if<Packet>(&step)) {
      addWrite(acts, EncodePacket(p->id, p->type, p->body));
    } else if (const auto* e = std::get_if<Reply::EchoPacket>(&step)) {
      const auto id = static_cast<int32_t>(static_cast<uint32_t>(request_id) +
                                           static_cast<uint32_t>(e->id_offset));
      addWrite(acts, EncodePacket(id, e->type, e->body));
    } else if (const auto* r = std::get_if<Reply::RawBytes>(&step)) {
      addWrite(acts, r->bytes);
    } else if (const auto* w = std::get_if<Reply::Wait>(&step)) {
      acts.push_back({Action::Kind::kWait, {}, w->d});
    } else {
      acts.push_back({Action::Kind::kClose, {}, Ms{0}});
      break;
    }
  }
  return acts;
}

// Names and lines for the lively demo players.
constexpr std::array<std::string_view, 12> kLivelyNames = {
    "Ragnar", "Mei Lin", "Tomasz", "Aiyana", "Kofi",   "Sasha",
    "Björn",  "Lucía",   "Hiro",   "Nadia",  "Oscar", "Priya"};
constexpr std::array<std::string_view, 10> kLivelyLines = {
    "anyone seen a good spot for a base?",
    "rex spotted near the river, careful",
    "need metal, will trade hide",
    "gg",
    "brb",
    "who took my parasaur?",
    "tame successful!",
    "server lag or is it me?",
    "heading to the volcano, join?",
    "thanks for the help earlier"};
constexpr uint64_t kLivelySteamBase = 76561198000100001;
constexpr std::array<std::string_view, 4> kLivelyCharacters = {"Rex Rider", "Bob", "Survivor",
                                                               "Dodo Queen"};

}  // namespace

// One simulated server. Shared (through shared_ptr) by its Server and by the
// completion handlers in flight, so a handler never outlives what it uses.
//
// Two kinds of state:
// - sockets, timers and the connection set live on strand_ and are touched
//   only by handlers running there (public calls post to it and wait);
// - game state, settings, scripts, log and counts are guarded by mu_, which
//   is never held across I/O and takes no other lock.
class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  Impl(Runtime& rt, Options o)
      : host_(o.host),
        rcon_option_(o.rcon_port),
        query_option_(o.query_port),
        opts_(std::move(o)),
        rng_(std::random_device{}()),
        strand_(asio::make_strand(rt.io())),
        restart_timer_(strand_),
        lively_timer_(strand_) {
    MutexLock lock(mu_);
    challenge_ = static_cast<uint32_t>(rng_());
    if (challenge_ == 0xFFFFFFFFu) challenge_ = 1;  // -1 means "no challenge" to some clients
  }

  // ---- Called from outside the runtime: post to the strand and wait.

  template <typename F>
  auto onStrand(F f) -> decltype(f()) {
    using R = decltype(f());
    std::packaged_task<R()> task(std::move(f));
    auto fut = task.get_future();
    asio::dispatch(strand_, [&task] { task(); });
    return fut.get();
  }

  Status start() {
    return onStrand([this] {
      restart_timer_.cancel();
      return startHere();
    });
  }
  void stop() {
    onStrand([this] {
      restart_timer_.cancel();
      stopHere();
    });
  }
  // Everything closed and every timer off: the server is about to go away.
  void shutdown() {
    onStrand([this] {
      restart_timer_.cancel();
      lively_timer_.cancel();
      lively_crowd_ = 0;
      stopHere();
    });
  }
  void setLively(int crowd, Ms tick) {
    onStrand([this, crowd, tick] {
      lively_crowd_ = std::max(crowd, 0);
      lively_tick_ = std::max(tick, Ms{1});
      lively_timer_.cancel();
      if (lively_crowd_ > 0) armLively(lively_tick_ / 4);
    });
  }

  uint16_t rconPort() const { return rcon_port_; }
  uint16_t queryPort() const { return query_port_; }
  const std::string& host() const { return host_; }

  // ---- Game state and controls; guarded by mu_.

  // The host and the ports asked for, never written again: any thread may
  // read them.
  const std::string host_;
  const int rcon_option_;
  const int query_option_;

  mutable Mutex mu_;
  mutable CondVar cv_;  // running_ changes, commands logged
  bool running_ TW_GUARDED_BY(mu_) = false;
  std::vector<OnlinePlayer> players_ TW_GUARDED_BY(mu_);
  std::deque<std::string> chat_ TW_GUARDED_BY(mu_);
  std::vector<std::string> bans_ TW_GUARDED_BY(mu_);
  std::vector<std::string> allowed_ TW_GUARDED_BY(mu_);
  std::string motd_ TW_GUARDED_BY(mu_);
  std::string time_of_day_ TW_GUARDED_BY(mu_);
  // The password, name, map, max players, version, challenge switch and
  // restart_after as they stand now.
  Options opts_ TW_GUARDED_BY(mu_);
  uint32_t challenge_ TW_GUARDED_BY(mu_) = 0;
  bool refuse_all_ TW_GUARDED_BY(mu_) = false;
  bool hang_sign_in_ TW_GUARDED_BY(mu_) = false;
  bool hang_commands_ TW_GUARDED_BY(mu_) = false;
  bool hang_query_ TW_GUARDED_BY(mu_) = false;
  int close_after_ TW_GUARDED_BY(mu_) = 0;
  struct Script {
    std::string match;  // lower-cased; empty matches everything
    Reply reply;
    int times;
  };
  std::vector<Script> sign_in_scripts_ TW_GUARDED_BY(mu_);
  std::vector<Script> command_scripts_ TW_GUARDED_BY(mu_);
  std::deque<QueryAnswer> query_script_ TW_GUARDED_BY(mu_);
  std::deque<Received> log_ TW_GUARDED_BY(mu_);
  std::deque<std::string> query_log_ TW_GUARDED_BY(mu_);
  Stats stats_ TW_GUARDED_BY(mu_);
  std::mt19937 rng_ TW_GUARDED_BY(mu_);

  // Binds the ports. The first time, the options' ports (0: any); afterwards
  // the ports chosen then, so clients find the server where it was.
  Status startHere() {
    {
      MutexLock lock(mu_);
      if (running_) return Status();
    }
    asio::ip::address addr;
    boost::system::error_code ec;
    addr = asio::ip::make_address(host_, ec);
    if (ec) return Errorf("listen tcp {}: {}", host_, ec.message());

    const uint16_t want_rcon =
        bound_once_ ? rcon_port_ : static_cast<uint16_t>(std::max(rcon_option_, 0));
    tcp::acceptor acc(strand_);
    const tcp::endpoint tep(addr, want_rcon);
    // Reusing the address lets Start bind the same port again while old
    // connections linger in TIME_WAIT.
    acc.open(tep.protocol(), ec);
    if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acc.bind(tep, ec);
    if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Errorf("listen tcp {}:{}: {}", host_, want_rcon, ec.message());

    std::optional<udp::socket> sock;
    if (query_option_ != kNoQuery) {
      const uint16_t want_query =
          bound_once_ ? query_port_ : static_cast<uint16_t>(std::max(query_option_, 0));
      sock.emplace(strand_);
      const udp::endpoint uep(addr, want_query);
      sock->open(uep.protocol(), ec);
      if (!ec) sock->bind(uep, ec);
      if (ec) return Errorf("listen udp {}:{}: {}", host_, want_query, ec.message());
      if (!bound_once_) query_port_ = sock->local_endpoint().port();
    }
    if (!bound_once_) rcon_port_ = acc.local_endpoint().port();
    bound_once_ = true;
    acceptor_.emplace(std::move(acc));
    udp_ = std::move(sock);
    ++generation_;
    accept(generation_);
    if (udp_) receiveQuery(generation_);
    {
      MutexLock lock(mu_);
      running_ = true;
    }
    cv_.NotifyAll();
    return Status();
  }

  void stopHere() {
    // Down before any socket closes, so whoever sees a closed connection
    // also sees running() false.
    {
      MutexLock lock(mu_);
      running_ = false;
    }
    ++generation_;
    boost::system::error_code ec;
    if (acceptor_) acceptor_->close(ec);
    acceptor_.reset();
    if (udp_) udp_->close(ec);
    udp_.reset();
    for (const auto& c : conns_) c->socket.close(ec);
    conns_.clear();
    {
      MutexLock lock(mu_);
      stats_.open_connections = 0;
    }
    cv_.NotifyAll();
  }

 private:
  struct Conn {
    explicit Conn(tcp::socket s, uint64_t n) : socket(std::move(s)), number(n) {}
    tcp::socket socket;
    const uint64_t number;
    std::array<char, 4> header{};
    std::string body;
    bool signed_in = false;
    int answered = 0;
  };
  using ConnPtr = std::shared_ptr<Conn>;

  // ---- RCON; everything below runs on strand_.

  void accept(uint64_t gen) {
    acceptor_->async_accept([self = shared_from_this(), gen](boost::system::error_code ec,
                                                             tcp::socket s) {
      if (gen != self->generation_) return;  // stopped meanwhile
      if (ec) {
        // Passing trouble such as running out of descriptors: try again a
        // little later rather than spinning.
        auto timer = std::make_shared<asio::steady_timer>(self->strand_, kAcceptRetry);
        timer->async_wait([self, gen, timer](boost::system::error_code) {
          if (gen == self->generation_) self->accept(gen);
        });
        return;
      }
      uint64_t number;
      {
        MutexLock lock(self->mu_);
        number = ++self->stats_.connections;
        ++self->stats_.open_connections;
      }
      // Scripted replies can come in several writes; none should wait for
      // the client's delayed acknowledgement.
      boost::system::error_code opt_ec;
      s.set_option(tcp::no_delay(true), opt_ec);
      auto conn = std::make_shared<Conn>(std::move(s), number);
      self->conns_.insert(conn);
      self->readHeader(conn);
      self->accept(gen);
    });
  }

  void drop(const ConnPtr& c) {
    if (conns_.erase(c) == 0) return;
    boost::system::error_code ec;
    c->socket.close(ec);
    MutexLock lock(mu_);
    if (stats_.open_connections > 0) --stats_.open_connections;
  }

  void readHeader(const ConnPtr& c) {
    asio::async_read(c->socket, asio::buffer(c->header),
                     [self = shared_from_this(), c](boost::system::error_code ec, size_t) {
                       if (ec) return self->drop(c);
                       const int32_t size = readInt32LE(c->header.data());
                       if (size < 10 || size > kMaxPacketSize) return self->drop(c);
                       c->body.resize(static_cast<size_t>(size));
                       self->readBody(c);
                     });
  }

  void readBody(const ConnPtr& c) {
    asio::async_read(c->socket, asio::buffer(c->body),
                     [self = shared_from_this(), c](boost::system::error_code ec, size_t) {
                       if (ec) return self->drop(c);
                       Packet p;
                       p.id = readInt32LE(c->body.data());
                       p.type = readInt32LE(c->body.data() + 4);
                       p.body = c->body.substr(8, c->body.size() - 10);
                       self->onPacket(c, std::move(p));
                     });
  }

  void onPacket(const ConnPtr& c, Packet p) {
    std::vector<Action> acts;
    bool answer = true;
    if (p.type == kTypeAuth) {
      answer = signIn(*c, p, acts);
    } else if (p.type == kTypeCommand) {
      if (!c->signed_in) return drop(c);
      answer = command(*c, p, acts);
    } else {
      answer = false;  // nothing the game answers
    }
    if (!answer) return readHeader(c);
    run(c, std::make_shared<std::vector<Action>>(std::move(acts)), 0);
  }

  // Fills the sign-in answer; false when none is to be sent.
  bool signIn(Conn& c, const Packet& p, std::vector<Action>& acts) TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++stats_.sign_in_requests;
    if (hang_sign_in_) return false;
    if (const Reply* r = takeScript(sign_in_scripts_, "")) {
      acts = scriptActions(*r, p.id);
      c.signed_in = true;
      ++stats_.sign_ins;
      return true;
    }
    const bool ok = !refuse_all_ && p.body == opts_.password;
    addWrite(acts, EncodePacket(p.id, kTypeResponse, ""));
    addWrite(acts, EncodePacket(ok ? p.id : -1, kTypeCommand, ""));
    if (ok) {
      c.signed_in = true;
      ++stats_.sign_ins;
    }
    return true;
  }

  // Fills a command's answer; false when none is to be sent.
  bool command(Conn& c, const Packet& p, std::vector<Action>& acts) {
    bool exit = false;
    {
      MutexLock lock(mu_);
      ++stats_.commands;
      log_.push_back({p.body, std::chrono::system_clock::now(), c.number});
      if (log_.size() > kLogLimit) log_.pop_front();
      cv_.NotifyAll();
      if (hang_commands_) return false;
      if (const Reply* r = takeScript(command_scripts_, lower(trim(p.body)))) {
        acts = scriptActions(*r, p.id);
      } else {
        addWrite(acts, splitReply(p.id, execute(p.body, exit)));
      }
      ++c.answered;
      if (close_after_ > 0 && c.answered >= close_after_) {
        acts.push_back({Action::Kind::kClose, {}, Ms{0}});
      }
    }
    if (exit) acts.push_back({Action::Kind::kExit, {}, Ms{0}});
    return true;
  }

  // The newest script matching `command` with uses left, used once.
  const Reply* takeScript(std::vector<Script>& scripts, const std::string& command)
      TW_REQUIRES(mu_) {
    for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
      if (it->times == 0) continue;
      if (!it->match.empty() && it->match != command) continue;
      if (it->times > 0) --it->times;
      return &it->reply;
    }
    return nullptr;
  }

  // Carries out one console command and gives the game's reply.
  std::string execute(std::string_view text, bool& exit) TW_REQUIRES(mu_) {
    const std::string_view cmd = trim(text);
    const auto sp = cmd.find_first_of(kBlanks);
    const std::string word = lower(cmd.substr(0, sp));
    const std::string arg(sp == std::string_view::npos ? std::string_view() : trim(cmd.substr(sp)));
    const std::string noResponse(kNoResponse);

    if (word == "listplayers") {
      if (players_.empty()) return std::string(kNoPlayers);
      std::string out;
      for (size_t i = 0; i < players_.size(); ++i) {
        out += fmt::format("{}. {}, {}\n", i, players_[i].name, players_[i].steam_id);
      }
      return out;
    }
    if (word == "getchat") {
      if (chat_.empty()) return noResponse;
      std::string out;
      for (size_t i = 0; i < chat_.size(); ++i) {
        if (i > 0) out += '\n';
        out += chat_[i];
      }
      chat_.clear();
      return out;
    }
    if (word == "serverchat") {
      chat_.push_back("SERVER: " + arg);
      return noResponse;
    }
    if (word == "setmessageoftheday") {
      motd_ = arg;
      return noResponse;
    }
    if (word == "settimeofday") {
      time_of_day_ = arg;
      return noResponse;
    }
    if (word == "saveworld") return "World Saved";
    if (word == "doexit") {
      exit = true;
      players_.clear();
      chat_.clear();
      return "Exiting...";
    }
    if (word == "kickplayer") {
      auto it = findPlayer(arg);
      if (it == players_.end()) return std::string(kPlayerNotFound);
      std::string reply = "Kicked " + it->name;
      players_.erase(it);
      return reply;
    }
    if (word == "banplayer") {
      if (auto it = findPlayer(arg); it != players_.end()) players_.erase(it);
      if (std::find(bans_.begin(), bans_.end(), arg) == bans_.end()) bans_.push_back(arg);
      return "Banned " + arg;
    }
    if (word == "unbanplayer") {
      std::erase(bans_, arg);
      return "Unbanned " + arg;
    }
    if (word == "allowplayertojoinnocheck") {
      if (std::find(allowed_.begin(), allowed_.end(), arg) == allowed_.end()) {
        allowed_.push_back(arg);
      }
      return noResponse;
    }
    if (word == "disallowplayertojoinnocheck") {
      std::erase(allowed_, arg);
      return noResponse;
    }
    // ServerChatTo, Broadcast, DestroyWildDinos and anything unknown: the
    // game runs them (or not) and has nothing to say.
    return noResponse;
  }

  std::vector<OnlinePlayer>::iterator findPlayer(std::string_view steam_id) TW_REQUIRES(mu_) {
    return std::find_if(players_.begin(), players_.end(),
                        [&](const OnlinePlayer& p) { return p.steam_id == steam_id; });
  }

  void run(const ConnPtr& c, std::shared_ptr<std::vector<Action>> acts, size_t i) {
    if (!conns_.contains(c)) return;  // dropped or stopped meanwhile
    if (i == acts->size()) return readHeader(c);
    Action& a = (*acts)[i];
    switch (a.kind) {
      case Action::Kind::kWrite:
        asio::async_write(c->socket, asio::buffer(a.bytes),
                          [self = shared_from_this(), c, acts, i](boost::system::error_code ec,
                                                                  size_t) {
                            if (ec) return self->drop(c);
                            self->run(c, acts, i + 1);
                          });
        return;
      case Action::Kind::kWait: {
        auto timer = std::make_shared<asio::steady_timer>(strand_, a.wait);
        timer->async_wait([self = shared_from_this(), c, acts, i, timer](
                              boost::system::error_code) { self->run(c, acts, i + 1); });
        return;
      }
      case Action::Kind::kClose:
        return drop(c);
      case Action::Kind::kExit:
        goDown();
        return;
    }
  }

  // DoExit: the game process ends; it comes back only when started again, or
  // by itself after restart_after.
  void goDown() {
    stopHere();
    Ms after;
    {
      MutexLock lock(mu_);
      after = opts_.restart_after;
    }
    if (after <= Ms{0}) return;
    restart_timer_.expires_after(after);
    restart_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) (void)self->startHere();
    });
  }

  // ---- A2S_INFO.

  void receiveQuery(uint64_t gen) {
    udp_->async_receive_from(
        asio::buffer(datagram_), peer_,
        [self = shared_from_this(), gen](boost::system::error_code ec, size_t n) {
          if (gen != self->generation_) return;
          if (!ec) self->answerQuery(std::string(self->datagram_.data(), n));
          self->receiveQuery(gen);
        });
  }

  void answerQuery(std::string request) {
    std::optional<std::string> answer;
    {
      MutexLock lock(mu_);
      ++stats_.query_requests;
      query_log_.push_back(request);
      if (query_log_.size() > kLogLimit) query_log_.pop_front();
      if (!query_script_.empty()) {
        answer = std::move(query_script_.front());
        query_script_.pop_front();
      } else if (!hang_query_) {
        answer = normalQueryAnswer(request);
      }
    }
    if (!answer) return;
    // The send keeps its own copies: the next receive reuses the buffer and
    // the peer endpoint at once.
    auto out = std::make_shared<std::pair<std::string, udp::endpoint>>(std::move(*answer), peer_);
    udp_->async_send_to(asio::buffer(out->first), out->second,
                        [out](boost::system::error_code, size_t) {});
  }

  // The game's answer to one datagram; nothing for what is not a request.
  std::optional<std::string> normalQueryAnswer(const std::string& request) TW_REQUIRES(mu_) {
    static const std::string plain = InfoRequest();
    if (request.size() < plain.size() || request.compare(0, plain.size(), plain) != 0) {
      return std::nullopt;
    }
    if (opts_.challenge) {
      const std::string want = Int32LE(static_cast<int32_t>(challenge_));
      if (request.size() != plain.size() + 4 || request.compare(plain.size(), 4, want) != 0) {
        return ChallengeDatagram(challenge_);
      }
    }
    InfoFields f;
    f.name = opts_.name;
    f.map = opts_.map;
    f.players = static_cast<uint8_t>(std::min<size_t>(players_.size(), 255));
    f.max_players = static_cast<uint8_t>(std::clamp(opts_.max_players, 0, 255));
    f.version = opts_.version;
    return InfoDatagram(f);
  }

  // ---- Lively players for demos.

  // Next tick after `wait`, or after half to one and a half ticks by chance.
  void armLively(std::optional<Ms> wait = std::nullopt) {
    if (!wait) {
      std::uniform_int_distribution<int64_t> jitter(0, lively_tick_.count());
      MutexLock lock(mu_);
      wait = lively_tick_ / 2 + Ms(jitter(rng_));
    }
    lively_timer_.expires_after(*wait);
    lively_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->lively_crowd_ == 0) return;
      self->livelyTick();
      self->armLively();
    });
  }

  void livelyTick() TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!running_) return;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    const auto n = static_cast<int>(players_.size());
    // Join more often below the crowd size, leave more often above it.
    const double join = n < lively_crowd_ ? 0.5 : 0.1;
    const double leave = n > lively_crowd_ ? 0.5 : (n > 0 ? 0.1 : 0.0);
    const double roll = chance(rng_);
    if (roll < join) {
      // Each name has its own Steam ID everywhere, so one demo player can be
      // met on several servers.
      const size_t who = rng_() % kLivelyNames.size();
      const std::string steam_id = fmt::format("{}", kLivelySteamBase + who);
      if (findPlayer(steam_id) == players_.end()) {
        players_.push_back({std::string(kLivelyNames[who]), steam_id});
      }
    } else if (roll < join + leave) {
      players_.erase(players_.begin() + static_cast<long>(rng_() % players_.size()));
    }
    if (!players_.empty() && chance(rng_) < 0.6) {
      const auto& p = players_[rng_() % players_.size()];
      chat_.push_back(fmt::format("{} ({}): {}", p.name,
                                  kLivelyCharacters[rng_() % kLivelyCharacters.size()],
                                  kLivelyLines[rng_() % kLivelyLines.size()]));
    }
  }

  asio::strand<asio::io_context::executor_type> strand_;
  // On strand_ only:
  std::optional<tcp::acceptor> acceptor_;
  std::optional<udp::socket> udp_;
  std::set<ConnPtr> conns_;
  uint64_t generation_ = 0;  // bumped by every start and stop; stale handlers bail
  bool bound_once_ = false;
  std::array<char, kDatagramCap> datagram_{};
  udp::endpoint peer_;
  asio::steady_timer restart_timer_;
  asio::steady_timer lively_timer_;
  int lively_crowd_ = 0;
  Ms lively_tick_{4000};
  // Written by the first successful start only (before Start returns),
  // read-only afterwards; so any thread may read them.
  uint16_t rcon_port_ = 0;
  uint16_t query_port_ = 0;
};

// ---- Server.

Result<std::unique_ptr<Server>> StartOn(Runtime& runtime, Options options) {
  auto impl = std::make_shared<Server::Impl>(runtime, std::move(options));
  if (Status st = impl->start(); !st.ok()) {
    impl->shutdown();
    return st;
  }
  return std::unique_ptr<Server>(new Server(nullptr, std::move(impl)));
}

Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto rt = std::make_shared<Runtime>(1);
  auto s = StartOn(*rt, std::move(options));
  if (!s) return s.error();
  (*s)->own_runtime_ = std::move(rt);
  return s;
}

Server::Server(std::shared_ptr<Runtime> own, std::shared_ptr<Impl> impl)
    : own_runtime_(std::move(own)), impl_(std::move(impl)) {}

Server::~Server() {
  impl_->shutdown();
  impl_.reset();
  own_runtime_.reset();
}

uint16_t Server::rcon_port() const { return impl_->rconPort(); }
uint16_t Server::query_port() const { return impl_->queryPort(); }
std::string Server::rcon_addr() const { return fmt::format("{}:{}", impl_->host(), rcon_port()); }
std::string Server::query_addr() const {
  if (query_port() == 0) return "";
  return fmt::format("{}:{}", impl_->host(), query_port());
}

void Server::Stop() { impl_->stop(); }
Status Server::Start() { return impl_->start(); }

bool Server::running() const {
  MutexLock lock(impl_->mu_);
  return impl_->running_;
}

bool Server::WaitDown(std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mu_);
  return impl_->cv_.WaitFor(impl_->mu_, timeout, [&] {
    impl_->mu_.AssertHeld();
    return !impl_->running_;
  });
}

bool Server::WaitUp(std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mu_);
  return impl_->cv_.WaitFor(impl_->mu_, timeout, [&] {
    impl_->mu_.AssertHeld();
    return impl_->running_;
  });
}

void Server::AddPlayer(std::string name, std::string steam_id) {
  MutexLock lock(impl_->mu_);
  impl_->players_.push_back({std::move(name), std::move(steam_id)});
}

bool Server::RemovePlayer(std::string_view steam_id) {
  MutexLock lock(impl_->mu_);
  return std::erase_if(impl_->players_,
                       [&](const OnlinePlayer& p) { return p.steam_id == steam_id; }) > 0;
}

void Server::ClearPlayers() {
  MutexLock lock(impl_->mu_);
  impl_->players_.clear();
}

std::vector<OnlinePlayer> Server::Players() const {
  MutexLock lock(impl_->mu_);
  return impl_->players_;
}

void Server::QueueChat(std::string line) {
  MutexLock lock(impl_->mu_);
  impl_->chat_.push_back(std::move(line));
}

void Server::Say(std::string_view name, std::string_view character, std::string_view text) {
  QueueChat(character.empty() ? fmt::format("{}: {}", name, text)
                              : fmt::format("{} ({}): {}", name, character, text));
}

std::vector<std::string> Server::PendingChat() const {
  MutexLock lock(impl_->mu_);
  return {impl_->chat_.begin(), impl_->chat_.end()};
}

std::vector<std::string> Server::Bans() const {
  MutexLock lock(impl_->mu_);
  return impl_->bans_;
}

std::vector<std::string> Server::Allowed() const {
  MutexLock lock(impl_->mu_);
  return impl_->allowed_;
}

std::string Server::Motd() const {
  MutexLock lock(impl_->mu_);
  return impl_->motd_;
}

std::string Server::TimeOfDay() const {
  MutexLock lock(impl_->mu_);
  return impl_->time_of_day_;
}

void Server::SetPassword(std::string password) {
  MutexLock lock(impl_->mu_);
  impl_->opts_.password = std::move(password);
}

void Server::RefuseAllPasswords(bool refuse) {
  MutexLock lock(impl_->mu_);
  impl_->refuse_all_ = refuse;
}

void Server::HangSignIn(bool hang) {
  MutexLock lock(impl_->mu_);
  impl_->hang_sign_in_ = hang;
}

void Server::HangCommands(bool hang) {
  MutexLock lock(impl_->mu_);
  impl_->hang_commands_ = hang;
}

void Server::CloseAfterCommands(int n) {
  MutexLock lock(impl_->mu_);
  impl_->close_after_ = std::max(n, 0);
}

void Server::ScriptSignIn(Reply reply, int times) {
  MutexLock lock(impl_->mu_);
  impl_->sign_in_scripts_.push_back({"", std::move(reply), times});
}

void Server::ScriptCommand(std::string command, Reply reply, int times) {
  MutexLock lock(impl_->mu_);
  impl_->command_scripts_.push_back({lower(trim(command)), std::move(reply), times});
}

void Server::ScriptQuery(std::vector<QueryAnswer> answers) {
  MutexLock lock(impl_->mu_);
  for (auto& a : answers) impl_->query_script_.push_back(std::move(a));
}

void Server::HangQuery(bool hang) {
  MutexLock lock(impl_->mu_);
  impl_->hang_query_ = hang;
}

void Server::ClearScripts() {
  MutexLock lock(impl_->mu_);
  impl_->sign_in_scripts_.clear();
  impl_->command_scripts_.clear();
  impl_->query_script_.clear();
  impl_->hang_sign_in_ = impl_->hang_commands_ = impl_->hang_query_ = false;
  impl_->close_after_ = 0;
}

void Server::SetName(std::string name) {
  MutexLock lock(impl_->mu_);
  impl_->opts_.name = std::move(name);
}

void Server::SetMap(std::string map) {
  MutexLock lock(impl_->mu_);
  impl_->opts_.map = std::move(map);
}

void Server::SetMaxPlayers(int max_players) {
  MutexLock lock(impl_->mu_);
  impl_->opts_.max_players = max_players;
}

void Server::SetVersion(std::string version) {
  MutexLock lock(impl_->mu_);
  impl_->opts_.version = std::move(version);
}

void Server::SetChallenge(bool on) {
  MutexLock lock(impl_->mu_);
  impl_->opts_.challenge = on;
}

uint32_t Server::challenge() const {
  MutexLock lock(impl_->mu_);
  return impl_->challenge_;
}

std::vector<Received> Server::Log() const {
  MutexLock lock(impl_->mu_);
  return {impl_->log_.begin(), impl_->log_.end()};
}

std::vector<std::string> Server::Commands() const {
  MutexLock lock(impl_->mu_);
  std::vector<std::string> out;
  out.reserve(impl_->log_.size());
  for (const auto& r : impl_->log_) out.push_back(r.command);
  return out;
}

std::vector<std::string> Server::QueryRequests() const {
  MutexLock lock(impl_->mu_);
  return {impl_->query_log_.begin(), impl_->query_log_.end()};
}

void Server::ClearLog() {
  MutexLock lock(impl_->mu_);
  impl_->log_.clear();
  impl_->query_log_.clear();
}

bool Server::WaitForCommands(size_t n, std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mu_);
  return impl_->cv_.WaitFor(impl_->mu_, timeout, [&] {
    impl_->mu_.AssertHeld();
    return impl_->log_.size() >= n;
  });
}

Stats Server::stats() const {
  MutexLock lock(impl_->mu_);
  return impl_->stats_;
}

void Server::SetLively(int crowd, std::chrono::milliseconds tick) { impl_->setLively(crowd, tick); }

// ---- Reply.

Reply& Reply::Packet(int32_t id, int32_t type, std::string body) {
  steps_.emplace_back(tw::fakeark::Packet{id, type, std::move(body)});
  return *this;
}

Reply& Reply::Echo(int32_t type, std::string body, int32_t id_offset) {
  steps_.emplace_back(EchoPacket{id_offset, type, std::move(body)});
  return *this;
}

Reply& Reply::Raw(std::string bytes) {
  steps_.emplace_back(RawBytes{std::move(bytes)});
  return *this;
}

Reply& Reply::Pause(std::chrono::milliseconds d) {
  steps_.emplace_back(Wait{d});
  return *this;
}

Reply& Reply::Close() {
  steps_.emplace_back(CloseConn{});
  return *this;
}

}  // namespace tw::fakeark
