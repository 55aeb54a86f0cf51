// The simulated server's start and stop, its test controls (the public
// Server calls) and the lively demo players. The RCON side is in
// rcon_session.cpp, the query side in a2s.cpp, the game state and its
// command table in world.cpp, the scripted faults in faults.cpp, the game's
// log in game_log.cpp and what differs between the games in game_forms.cpp.

#include <algorithm>

#include "base/ascii.h"
#include "base/platform/listen_reuse.h"
#include "fakeark/internal.h"
#include "fakeark/server_impl.h"

namespace tw::fakeark {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Ms = std::chrono::milliseconds;

// Members initialise in the order the class declares them, so every read of o comes before opts_
// takes it by move, and strand_ exists before the two timers built on it.
Server::Impl::Impl(Runtime& rt, Options o)
    : host_(o.host),
      rcon_option_(o.rcon_port),
      query_option_(o.query_port),
      forms_(FormsOf(o.game)),
      game_log_(o.install_dir, o.clock != nullptr ? *o.clock : Clock::Real()),
      world_(forms_),
      opts_(std::move(o)),
      rng_(std::random_device{}()),
      strand_(asio::make_strand(rt.IoContext())),
      restart_timer_(strand_),
      lively_timer_(strand_) {
  MutexLock lock(mu_);
  challenge_ = static_cast<uint32_t>(rng_());
  if (challenge_ == 0xFFFFFFFFu) challenge_ = 1;  // -1 means "no challenge" to some clients
}

Status Server::Impl::Start() {
  return onStrand([this] {
    // A restart still pending from DoExit is called off, since this call does its work now.
    restart_timer_.cancel();
    return startHere();
  });
}

void Server::Impl::Stop() {
  onStrand([this] {
    // Without the cancel, a restart pending from DoExit would bring the server back up after Stop.
    restart_timer_.cancel();
    stopHere();
  });
}

void Server::Impl::Shutdown() {
  onStrand([this] {
    restart_timer_.cancel();
    lively_timer_.cancel();
    // cancel() cannot recall a tick whose handler is already queued with a success code. That
    // handler sees a crowd of 0 and neither ticks nor arms the timer again.
    lively_crowd_ = 0;
    stopHere();
  });
}

void Server::Impl::SetLively(int crowd, Ms tick) {
  onStrand([this, crowd, tick] {
    // A negative crowd counts as 0, which turns the lively players off. The tick is at least 1 ms.
    lively_crowd_ = std::max(crowd, 0);
    lively_tick_ = std::max(tick, Ms{1});
    lively_timer_.cancel();
    // The first tick comes early so the crowd shows up soon: a 4000 ms tick starts after 1000 ms.
    if (lively_crowd_ > 0) armLively(lively_tick_ / 4);
  });
}

// log_mu_ is held from before the change until its lines are written, so two threads cannot log
// their changes in the opposite order. mu_ is released before the file is written. The callback
// runs under both locks and should do no more than touch the world.
bool Server::Impl::ChangeWorld(const std::function<bool(World&)>& change) {
  MutexLock order(log_mu_);
  std::vector<std::string> lines;
  bool result;
  {
    MutexLock lock(mu_);
    result = change(world_);
    // The swap also empties the world's list, so the next change does not write these lines again.
    lines.swap(world_.log_lines);
  }
  // A line the log cannot take is missing from it, as from a full disk.
  (void)game_log_.Lines(lines);
  return result;
}

// Begins the game's log, as the game process does first, and binds the
// ports. The first time, the options' ports (0: any); afterwards the ports
// chosen then, so clients find the server where it was.
Status Server::Impl::startHere() {
  LogStart start;
  {
    MutexLock lock(mu_);
    // Starting a running server succeeds and does nothing; in particular it does not begin the log
    // anew.
    if (running_) return Status();
    // Copied because the log and the sockets are handled without mu_. Names, maps and the like set
    // since the last start take effect in the log here.
    start = {opts_.map, opts_.name, opts_.max_players, opts_.version};
  }
  {
    MutexLock order(log_mu_);
    if (Status st = game_log_.Begin(start); !st.ok()) return st;
  }
  asio::ip::address addr;
  boost::system::error_code ec;
  // Only a numeric IPv4 or IPv6 address parses; a host name such as localhost ends in the error
  // below.
  addr = asio::ip::make_address(host_, ec);
  if (ec) return Errorf("listen tcp {}: {}", host_, ec.message());

  const uint16_t want_rcon =
      bound_once_ ? rcon_port_ : static_cast<uint16_t>(std::max(rcon_option_, 0));
  // The acceptor and the query socket stay local until both are bound. An early return then closes
  // them by itself and leaves acceptor_, udp_ and running_ untouched.
  tcp::acceptor acc(strand_);
  const tcp::endpoint tep(addr, want_rcon);
  // The platform's reuse option lets Start bind the same port again while
  // old connections linger in TIME_WAIT, and still refuses a port that
  // another listener holds (on Windows, SO_REUSEADDR would not).
  acc.open(tep.protocol(), ec);
  // The option must be set between open and bind to have an effect on the bind. Each step runs
  // only if the one before succeeded, so ec still holds the first failure when it is reported.
  if (!ec) platform::SetListenAddressReuse(acc, ec);
  if (!ec) acc.bind(tep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Errorf("listen tcp {}:{}: {}", host_, want_rcon, ec.message());

  std::optional<udp::socket> sock;
  // Without a query side udp_ stays empty and query_port_ stays 0, which QueryAddr turns into an
  // empty string.
  if (query_option_ != kNoQuery && forms_.has_query) {
    const uint16_t want_query =
        bound_once_ ? query_port_ : static_cast<uint16_t>(std::max(query_option_, 0));
    sock.emplace(strand_);
    const udp::endpoint uep(addr, want_query);
    sock->open(uep.protocol(), ec);
    if (!ec) sock->bind(uep, ec);
    if (ec) return Errorf("listen udp {}:{}: {}", host_, want_query, ec.message());
    if (!bound_once_) query_port_ = sock->local_endpoint().port();
  }
  // The endpoint gives the real port where 0 was asked for. If the system picks 50123 on the first
  // start, a later Stop and Start asks for 50123 again.
  if (!bound_once_) rcon_port_ = acc.local_endpoint().port();
  bound_once_ = true;
  acceptor_.emplace(std::move(acc));
  udp_ = std::move(sock);
  // Raised before the first accept, so that handlers left from an earlier run carry an older
  // number and return without touching the new sockets.
  ++generation_;
  accept(generation_);
  if (udp_) receiveQuery(generation_);
  {
    MutexLock order(log_mu_);
    (void)game_log_.Lines({StartedText(start.session_name)});
  }
  {
    MutexLock lock(mu_);
    // Set last: once Running or WaitUp reports true, the ports are already bound and listening.
    running_ = true;
  }
  cv_.NotifyAll();
  return Status();
}

// Can also run on a server that is already down, as when Shutdown follows a failed start; the
// empty sockets and connection set are simply passed over.
void Server::Impl::stopHere() {
  // Down before any socket closes, so whoever sees a closed connection
  // also sees Running() false.
  {
    MutexLock lock(mu_);
    running_ = false;
  }
  // The accept and query handlers compare their number with this one, so a completion from the
  // closed sockets does not start another round.
  ++generation_;
  boost::system::error_code ec;
  if (acceptor_) acceptor_->close(ec);
  acceptor_.reset();
  if (udp_) udp_->close(ec);
  udp_.reset();
  // Closing a socket makes its pending read or write complete with an error, and that handler
  // calls drop. By then the set is empty, so drop returns at once; hence the open count is reset
  // here and not lowered one by one.
  for (const auto& c : conns_) c->socket.close(ec);
  conns_.clear();
  {
    MutexLock lock(mu_);
    stats_.open_connections = 0;
  }
  cv_.NotifyAll();
}

void Server::Impl::armLively(std::optional<Ms> wait) {
  if (!wait) {
    // With a tick of 4000 ms the wait is 2000 plus 0 to 4000, so 2000 to 6000 ms and 4000 on
    // average. The lock is for rng_, which other code uses under mu_.
    std::uniform_int_distribution<int64_t> jitter(0, lively_tick_.count());
    MutexLock lock(mu_);
    wait = lively_tick_ / 2 + Ms(jitter(rng_));
  }
  lively_timer_.expires_after(*wait);
  lively_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
    // An error means the wait was cancelled or replaced by a newer one, which has its own handler;
    // going on would leave two chains of ticks.
    if (ec || self->lively_crowd_ == 0) return;
    self->livelyTick();
    self->armLively();
  });
}

void Server::Impl::livelyTick() {
  MutexLock order(log_mu_);
  std::vector<std::string> lines;
  {
    MutexLock lock(mu_);
    // Nobody joins or leaves while the server is down, but the timer is armed again all the same,
    // so the crowd resumes after a restart.
    if (!running_) return;
    LivelyStep(world_, rng_, lively_crowd_);
    lines.swap(world_.log_lines);
  }
  (void)game_log_.Lines(lines);
}

// ---- Server.

Result<std::unique_ptr<Server>> StartOn(Runtime& runtime, Options options) {
  auto impl = std::make_shared<Server::Impl>(runtime, std::move(options));
  if (Status st = impl->Start(); !st.ok()) {
    impl->Shutdown();
    return st;
  }
  // No runtime is handed over: the caller owns it and must keep it alive as long as the server.
  return std::unique_ptr<Server>(new Server(nullptr, std::move(impl)));
}

// A lone server gets a runtime with one thread of its own. If the start fails, StartOn has already
// shut the server down before the runtime is destroyed here.
Result<std::unique_ptr<Server>> Server::Start(Options options) {
  auto rt = std::make_shared<Runtime>(1);
  auto s = StartOn(*rt, std::move(options));
  if (!s) return s.error();
  (*s)->own_runtime_ = std::move(rt);
  return s;
}

Server::Server(std::shared_ptr<Runtime> own, std::shared_ptr<Impl> impl)
    : own_runtime_(std::move(own)), impl_(std::move(impl)) {}

// The order matters. Shutdown waits for work on the strand, so the runtime's threads must still be
// running, and the timers and strand inside impl_ use the runtime's io_context, so impl_ is
// released before it.
Server::~Server() {
  impl_->Shutdown();
  impl_.reset();
  own_runtime_.reset();
}

uint16_t Server::RconPort() const { return impl_->RconPort(); }
uint16_t Server::QueryPort() const { return impl_->QueryPort(); }
std::string Server::RconAddr() const { return fmt::format("{}:{}", impl_->Host(), RconPort()); }
std::string Server::QueryAddr() const {
  if (QueryPort() == 0) return "";
  return fmt::format("{}:{}", impl_->Host(), QueryPort());
}

void Server::Stop() { impl_->Stop(); }
Status Server::Start() { return impl_->Start(); }

bool Server::Running() const {
  MutexLock lock(impl_->mu_);
  return impl_->running_;
}

// stopHere clears running_ before it closes the sockets, so this can return while they are still
// being closed.
bool Server::WaitDown(std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mu_);
  return impl_->cv_.WaitFor(impl_->mu_, timeout, [&] {
    // The compiler's lock analysis does not carry the held lock into the lambda, so it is told
    // here.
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

void Server::AddPlayer(std::string name, std::string steam_id, std::string platform) {
  impl_->ChangeWorld([&](World& w) {
    Join(w, {std::move(name), std::move(steam_id), std::move(platform)});
    return true;
  });
}

bool Server::RemovePlayer(std::string_view steam_id) {
  return impl_->ChangeWorld([&](World& w) {
    auto it = FindPlayer(w, steam_id);
    if (it == w.players.end()) return false;
    Leave(w, it);
    return true;
  });
}

void Server::ClearPlayers() {
  // Everyone leaves under one hold of the lock, so no reader sees a half-emptied list. begin() is
  // taken afresh each round because Leave changes the list.
  impl_->ChangeWorld([](World& w) {
    while (!w.players.empty()) Leave(w, w.players.begin());
    return true;
  });
}

std::vector<OnlinePlayer> Server::Players() const {
  MutexLock lock(impl_->mu_);
  return impl_->world_.players;
}

void Server::QueueChat(std::string line) {
  MutexLock lock(impl_->mu_);
  impl_->world_.chat.push_back(std::move(line));
}

void Server::Say(std::string_view name, std::string_view character, std::string_view text) {
  // Name Bob, character Rex and text hi give "Bob (Rex): hi"; with no character, "Bob: hi".
  QueueChat(character.empty() ? fmt::format("{}: {}", name, text)
                              : fmt::format("{} ({}): {}", name, character, text));
}

void Server::SayTribe(std::string_view tribe, uint64_t tribe_id, int day, std::string_view clock,
                      std::string_view text) {
  QueueChat(fmt::format("Tribe {}, ID {}: Day {}, {}: {}", tribe, tribe_id, day, clock, text));
}

void Server::SayAdminCommand(std::string_view command, std::string_view player,
                             std::string_view ark_id, std::string_view id) {
  QueueChat(fmt::format("AdminCmd: {} (PlayerName: {}, ARKID: {}, SteamID: {})", command, player,
                        ark_id, id));
}

void Server::SayJoined(std::string_view name) {
  QueueChat(fmt::format("{} joined this ARK!", name));
}

void Server::SayLeft(std::string_view name) { QueueChat(fmt::format("{} left this ARK!", name)); }

std::vector<std::string> Server::PendingChat() const {
  MutexLock lock(impl_->mu_);
  return {impl_->world_.chat.begin(), impl_->world_.chat.end()};
}

void Server::EchoServerChatPlain(bool plain) {
  MutexLock lock(impl_->mu_);
  impl_->world_.plain_server_chat = plain;
}

std::vector<std::string> Server::Bans() const {
  MutexLock lock(impl_->mu_);
  return impl_->world_.bans;
}

std::vector<std::string> Server::Allowed() const {
  MutexLock lock(impl_->mu_);
  return impl_->world_.allowed;
}

std::string Server::Motd() const {
  MutexLock lock(impl_->mu_);
  return impl_->world_.motd;
}

std::string Server::TimeOfDay() const {
  MutexLock lock(impl_->mu_);
  return impl_->world_.time_of_day;
}

std::vector<Whisper> Server::Whispers() const {
  MutexLock lock(impl_->mu_);
  return impl_->world_.whispers;
}

void Server::RefuseServerChatTo(bool refuse) {
  MutexLock lock(impl_->mu_);
  impl_->world_.refuse_server_chat_to = refuse;
}

std::filesystem::path Server::GameLogPath() const {
  MutexLock order(impl_->log_mu_);
  return impl_->game_log_.Path();
}

Status Server::LogLine(std::string_view text) {
  MutexLock order(impl_->log_mu_);
  return impl_->game_log_.Lines({std::string(text)});
}

Status Server::LogRaw(std::string_view bytes) {
  MutexLock order(impl_->log_mu_);
  return impl_->game_log_.Raw(bytes);
}

// Takes effect at the next sign-in; connections already signed in stay so.
void Server::SetPassword(std::string password) {
  MutexLock lock(impl_->mu_);
  impl_->opts_.password = std::move(password);
}

// Even the right password is then answered with id -1. A scripted sign-in still comes first and
// signs the connection in.
void Server::RefuseAllPasswords(bool refuse) {
  MutexLock lock(impl_->mu_);
  impl_->faults_.refuse_all = refuse;
}

// The request is still counted and the connection stays open, but no reply is sent.
void Server::HangSignIn(bool hang) {
  MutexLock lock(impl_->mu_);
  impl_->faults_.hang_sign_in = hang;
}

// Hung commands still enter the log, so WaitForCommands sees them; they are not carried out or
// answered.
void Server::HangCommands(bool hang) {
  MutexLock lock(impl_->mu_);
  impl_->faults_.hang_commands = hang;
}

// Counted per connection from its beginning, and 0 or less turns it off. With n = 3, a connection
// that has already answered 5 commands closes after its next answer.
void Server::CloseAfterCommands(int n) {
  MutexLock lock(impl_->mu_);
  impl_->faults_.close_after = std::max(n, 0);
}

void Server::ScriptSignIn(Reply reply, int times) {
  MutexLock lock(impl_->mu_);
  impl_->faults_.sign_in_scripts.push_back({"", std::move(reply), times});
}

void Server::ScriptCommand(std::string command, Reply reply, int times) {
  MutexLock lock(impl_->mu_);
  // Same folding as for an incoming command, so " ListPlayers " and "listplayers" match.
  impl_->faults_.command_scripts.push_back(
      {AsciiLower(TrimAscii(command)), std::move(reply), times});
}

void Server::ScriptQuery(std::vector<QueryAnswer> answers) {
  MutexLock lock(impl_->mu_);
  for (auto& a : answers) impl_->faults_.query_script.push_back(std::move(a));
}

void Server::HangQuery(bool hang) {
  MutexLock lock(impl_->mu_);
  impl_->faults_.hang_query = hang;
}

void Server::ClearScripts() {
  MutexLock lock(impl_->mu_);
  impl_->faults_.sign_in_scripts.clear();
  impl_->faults_.command_scripts.clear();
  impl_->faults_.query_script.clear();
  // The refusal of all passwords is not a script and keeps its setting.
  impl_->faults_.hang_sign_in = impl_->faults_.hang_commands = impl_->faults_.hang_query = false;
  impl_->faults_.close_after = 0;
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

uint32_t Server::Challenge() const {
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

// Counts the entries now in the log, so ClearLog starts the count again. The log drops its oldest
// entries at its limit, and a larger n is never reached.
bool Server::WaitForCommands(size_t n, std::chrono::milliseconds timeout) const {
  MutexLock lock(impl_->mu_);
  return impl_->cv_.WaitFor(impl_->mu_, timeout, [&] {
    impl_->mu_.AssertHeld();
    return impl_->log_.size() >= n;
  });
}

Stats Server::Counts() const {
  MutexLock lock(impl_->mu_);
  return impl_->stats_;
}

// The callback is copied under mu_ and called after the locks are released, so a replaced one may
// still run for a command in progress. It runs on the strand before the answer is sent; a slow one
// delays this server's other work.
void Server::WatchCommands(std::function<void(const Received&)> watch) {
  MutexLock lock(impl_->mu_);
  impl_->watch_ = std::move(watch);
}

void Server::SetLively(int crowd, std::chrono::milliseconds tick) { impl_->SetLively(crowd, tick); }

// ---- Forms of chat lines and player ids.

std::string ChatLogStamp(std::chrono::system_clock::time_point t, int frame) {
  const CalendarTime c = CalendarOf(t);
  // The second stamp is zero-padded, as in "2024.03.05_07.08.09: ", and follows the engine's own
  // stamp directly.
  return fmt::format("{}{:04}.{:02}.{:02}_{:02}.{:02}.{:02}: ", EngineStamp(t, frame), c.year,
                     c.month, c.day, c.hour, c.minute, c.second);
}

std::string RichColor(std::string_view color, std::string_view text) {
  return fmt::format("<RichColor Color=\"{}\">{}</>", color, text);
}

std::string NumberedPlayerId(Game game, uint64_t n) { return FormsOf(game).NumberedId(n); }

}  // namespace tw::fakeark
