#include "manager/instance.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/append_file.h"
#include "base/atomic_file.h"
#include "base/json_record.h"
#include "base/log.h"
#include "base/platform/file.h"
#include "base/utf8.h"
#include "config/holder.h"
#include "manager/ban_db.h"
#include "manager/event.h"
#include "manager/health.h"
#include "manager/hub.h"
#include "manager/player_db.h"
#include "manager/session_log.h"
#include "manager/welcome.h"

namespace tw::manager {
namespace {

constexpr char kListPlayers[] = "ListPlayers";
constexpr char kBanPlayer[] = "BanPlayer";

// "host:port", with an IPv6 host in brackets.
std::string joinHostPort(std::string_view host, int64_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// The first tick of a timer of `period` started at `tick` that lies after
// `now`: a timer that fell behind gives one late tick, never a backlog.
Clock::Mono nextTick(Clock::Mono tick, std::chrono::nanoseconds period, Clock::Mono now) {
  if (now < tick) return tick;
  return tick + ((now - tick) / period + 1) * period;
}

// An event of this server; the hub numbers and stamps it.
Event serverEvent(const std::string& server, const char* type, std::string message) {
  Event e;
  e.server = server;
  e.type = type;
  e.message = std::move(message);
  return e;
}

int64_t unixSeconds(WallTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The most platforms kept of players the log showed joining and no poll
// listed yet (who joined and left between two polls).
constexpr size_t kMaxUnlistedPlatforms = 1024;

// The message of the health event of a server whose whispers fall back to
// the server chat.
constexpr std::string_view kWhisperFallbackMessage =
    "The server does not know ServerChatTo; whispers are said in the server chat by name";

// Appends one line to the file at `path`, creating it with mode 0600.
// Population samples are best kept: failures are ignored.
void appendLine(const std::string& path, const std::string& line) { (void)AppendFile(path, line); }

}  // namespace

Instance::Instance(Services& services, Peers peers, config::Server settings)
    : svc_(services),
      peers_(peers),
      cfg_(std::move(settings)),
      sample_path_((svc_.dir / SampleFileName(cfg_.id)).string()),
      rc_(rcon::Client::New(joinHostPort(cfg_.host, cfg_.rcon_port), cfg_.password)),
      forms_(GameFormsOf(cfg_)),
      chat_(svc_, peers_, cfg_, *this),
      plans_(svc_, cfg_, *this, *this, *this, stop_.get_token()),
      samples_(loadSamples()) {
  rc_->SetTimeout(kRconTimeout);
  if (!cfg_.install_dir.empty()) log_tail_.emplace(cfg_.install_dir, forms_.log_file);
}

Instance::~Instance() { Stop(); }

Result<std::string> Instance::Send(std::string_view command) {
  Result<std::string> reply = rc_->Exec(command);
  if (!reply) svc_.hub.Counts().CountRconError(cfg_.id);
  return reply;
}

void Instance::Whisper(std::string_view player_id, std::string_view name, std::string_view text) {
  Result<std::string> command = forms_.ServerChatTo(player_id, text);
  if (!command) return;
  Result<std::string> reply = Send(*command);
  if (!reply || !forms_.whisper_falls_back_to_server_chat || !ark::IsUnknownCommandReply(*reply)) {
    return;
  }
  Result<std::string> by_name = ark::ServerChatByName(name, text);
  if (!by_name || !Send(*by_name)) return;
  if (!whisper_fell_back_.exchange(true)) {
    svc_.hub.Publish(serverEvent(cfg_.id, kEventHealth, std::string(kWhisperFallbackMessage)));
  }
}

void Instance::Start(std::stop_token parent) {
  parent_link_.emplace(std::move(parent), ForwardStop{&stop_});
  loop_ = std::jthread([this] { run(stop_.get_token()); });
}

void Instance::Stop() {
  stop_.request_stop();
  if (loop_.joinable()) loop_.join();
  // Tasks may still be started by operations of other threads; every one
  // started from now on sees the stop at once and ends, so this ends too.
  for (;;) {
    std::list<Task> tasks;
    {
      MutexLock lock(tasks_mu_);
      tasks.swap(tasks_);
    }
    if (tasks.empty()) break;
    tasks.clear();
  }
  // The loop is over; a failed close of its link has nobody left to tell.
  (void)rc_->Close();
  // The players' sessions on this server end with its loop; a new loop
  // opens them again at its first poll. Only the first Stop does this: a
  // later one (the destructor's) may come after the manager has gone.
  if (!std::exchange(sessions_closed_, true)) {
    (void)svc_.sessions.CloseAll(cfg_.id, svc_.clock.Now());
  }
}

View Instance::CurrentView() const { return VersionedView().first; }

std::pair<View, uint64_t> Instance::VersionedView() const {
  View v{
      .id = cfg_.id,
      .name = cfg_.name,
      .game = cfg_.game,
      .host = cfg_.host,
      .rcon_port = cfg_.rcon_port,
      .query_port = cfg_.query_port,
      .can_start = !cfg_.start_command.empty(),
      .auto_start = cfg_.auto_start,
  };
  // Writers raise the number under the write lock, so under the read lock
  // it names exactly the state copied.
  uint64_t version = 0;
  {
    ReaderLock lock(mu_);
    v.state = st_;
    version = version_.load(std::memory_order_acquire);
  }
  NameIdKinds(v.state.players);
  return {std::move(v), version};
}

std::vector<Sample> Instance::Samples() const {
  ReaderLock lock(mu_);
  return {samples_.begin(), samples_.end()};
}

void Instance::run(std::stop_token stop) {
  try {
    std::chrono::nanoseconds poll_period;
    std::chrono::nanoseconds chat_period;
    {
      const std::shared_ptr<const config::Config> cfg = svc_.cfg.Snapshot();
      poll_period = std::chrono::seconds(cfg->poll_seconds);
      chat_period = std::chrono::seconds(cfg->chat_seconds);
    }
    Clock& clock = svc_.clock;
    const Clock::Mono started = clock.Monotonic();
    Clock::Mono next_poll = started + poll_period;
    Clock::Mono next_chat = started + chat_period;
    poll();
    while (!stop.stop_requested()) {
      if (!clock.SleepUntil(std::min(next_poll, next_chat), stop)) return;
      const Clock::Mono now = clock.Monotonic();
      if (now >= next_poll) {
        next_poll = nextTick(next_poll, poll_period, now);
        poll();
      }
      if (now >= next_chat) {
        next_chat = nextTick(next_chat, chat_period, now);
        pollChat();
      }
    }
  } catch (...) {
    // Nothing escapes a thread body; the loop ends as if stopped.
  }
}

void Instance::poll() {
  // The log first, so that the platforms of players joining now are known
  // when the list shows them.
  readServerLog();
  Clock& clock = svc_.clock;
  const Clock::Mono sent = clock.Monotonic();
  Result<std::string> reply = Send(kListPlayers);
  const std::chrono::nanoseconds reply_time = clock.Monotonic() - sent;
  // The query is asked after a failed request as well: a game that still
  // answers it is running, whatever RCON says.
  std::optional<ark::Info> info = queryInfo();
  if (!reply) {
    svc_.hub.Counts().CountPoll(cfg_.id, false);
    markFailed(reply.error(), info.has_value());
    return;
  }
  // A reply that does not say who is on is a failed poll of the player
  // list, though not a failed RCON exchange: the console answered.
  Result<std::vector<ark::Player>> players = forms_.ParsePlayers(*reply);
  svc_.hub.Counts().CountPoll(cfg_.id, players.ok());
  apply(std::move(players), std::move(info), reply_time);
}

bool Instance::hasQuery() const { return forms_.has_query_port && cfg_.query_port > 0; }

std::optional<ark::Info> Instance::queryInfo() const {
  if (!hasQuery()) return std::nullopt;
  Result<ark::Info> answer = ark::Query(joinHostPort(cfg_.host, cfg_.query_port), kQueryTimeout);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

void Instance::readServerLog() {
  if (!log_tail_) return;
  Result<std::vector<ark::LogJoin>> joins = log_tail_->Read();
  noteLogStatus(joins.ok() ? Status() : joins.error());
  if (joins) {
    for (const ark::LogJoin& join : *joins) {
      std::string platform = ark::Clean(join.platform);
      if (platform.empty()) continue;
      // A player the store knows takes it now; one it does not know yet
      // takes it from log_platforms_ when a poll first lists him.
      (void)svc_.players.SetPlatform(join.player_id, platform);
      if (log_platforms_.size() >= kMaxUnlistedPlatforms) log_platforms_.clear();
      log_platforms_[join.player_id] = std::move(platform);
    }
  }
  const std::optional<WallTime> started_at = log_tail_->Facts().started_at;
  {
    ReaderLock lock(mu_);
    if (st_.started_at == started_at) return;
  }
  ChangeLock lock(*this);
  st_.started_at = started_at;
}

void Instance::noteLogStatus(const Status& st) {
  if (st.message() == log_error_) return;
  log_error_ = st.message();
  if (st.ok()) {
    Logf(LogLevel::kInfo, "server {}: the server log can be read again", cfg_.id);
    return;
  }
  Logf(LogLevel::kWarn, "server {}: server log: {}", cfg_.id, st.message());
  Event e = serverEvent(cfg_.id, kEventError, "Server log: " + st.message());
  e.actor = kSystemActor;
  svc_.hub.Publish(std::move(e));
}

std::optional<ark::Info> Instance::logInfo() const {
  if (hasQuery() || !log_tail_) return std::nullopt;
  const ServerLogFacts& facts = log_tail_->Facts();
  if (facts.session_name.empty() && facts.map.empty()) return std::nullopt;
  return ark::Info{
      .name = facts.session_name,
      .map = facts.map,
      .game = std::string(forms_.title),
      .version = facts.version,
      .max_players = facts.max_players.value_or(0),
  };
}

void Instance::countLogInfo(size_t players) {
  if (!hasQuery() && st_.info) st_.info->players = static_cast<int>(players);
}

void Instance::storeJoinPlatforms(const PollChange& change) {
  for (size_t i = 0; i < change.listed.size(); ++i) {
    const PlayerView& p = change.listed[i];
    if (!change.joined[i] || p.platform.empty()) continue;
    // The record exists now that the poll credited the player.
    (void)svc_.players.SetPlatform(p.player.steam_id, p.platform);
  }
}

void Instance::takeLogPlatform(PlayerView& entry) {
  auto it = log_platforms_.find(entry.player.steam_id);
  if (it == log_platforms_.end()) return;
  entry.platform = std::move(it->second);
  log_platforms_.erase(it);
}

Health Instance::judgeHealth(bool online, bool query_answered) const {
  if (!hasQuery() && log_tail_) return HealthByLog(online, log_tail_->Facts().Running());
  return HealthOf(online, hasQuery(), query_answered);
}

std::vector<std::string_view> Instance::setHealth(Health health) {
  const bool by_log = !hasQuery() && log_tail_;
  std::vector<std::string_view> messages =
      HealthMessages(st_.health, health, by_log ? kRconDownByLogMessage : kRconDownMessage);
  st_.health = health;
  return messages;
}

std::vector<std::string_view> Instance::judgeAndSetHealth(bool online, bool query_answered) {
  return setHealth(judgeHealth(online, query_answered));
}

void Instance::publishHealth(const std::vector<std::string_view>& messages) {
  for (std::string_view m : messages) {
    svc_.hub.Publish(serverEvent(cfg_.id, kEventHealth, std::string(m)));
  }
}

void Instance::markFailed(const Status& err, bool query_answered) {
  const WallTime wall = svc_.clock.Now();
  const Clock::Mono mono = svc_.clock.Monotonic();
  bool went_offline = false;
  std::vector<std::string_view> health;
  {
    ChangeLock lock(*this);
    ++fails_;
    list_read_ = false;
    st_.last_error = err.message();
    if (st_.online && (fails_ >= 2 || err.IsWrongPassword())) {
      st_.online = false;
      st_.players.clear();
      st_.info.reset();
      st_.since.reset();
      went_offline = true;
    }
    if (!st_.online && !st_.offline_since) st_.offline_since = wall;
    known_ = true;
    // A server still judged online keeps its health: one failed request is
    // not yet a deaf console.
    if (!st_.online) health = judgeAndSetHealth(false, query_answered);
    recordSample(wall, mono, 0, false);
  }
  if (went_offline) {
    // Nobody is online on a server that is down; a failed append is kept
    // and written by the next prune.
    (void)svc_.sessions.CloseAll(cfg_.id, wall);
    svc_.hub.Publish(serverEvent(cfg_.id, kEventOffline, "Server went offline: " + err.message()));
  }
  publishHealth(health);
  plans_.MaybeAutoStart();
}

void Instance::apply(Result<std::vector<ark::Player>> players, std::optional<ark::Info> info,
                     std::chrono::nanoseconds reply_time) {
  const WallTime wall = svc_.clock.Now();
  PollChange change =
      mergePoll(std::move(players), std::move(info), reply_time, wall, svc_.clock.Monotonic());
  if (!change.read) {
    // The kept list changed nobody: nothing to credit, record or enforce.
    publishPoll(change, std::vector<std::optional<Ban>>(change.listed.size()), wall);
    return;
  }
  const std::vector<std::optional<Ban>> bans = creditPlayers(change, creditedTime(change));
  storeJoinPlatforms(change);
  recordSessions(change, wall);
  publishPoll(change, bans, wall);
}

Instance::PollChange Instance::mergePoll(Result<std::vector<ark::Player>> read,
                                         std::optional<ark::Info> info,
                                         std::chrono::nanoseconds reply_time, WallTime wall,
                                         Clock::Mono mono) {
  PollChange change;
  change.read = read.ok();
  ChangeLock lock(*this);
  change.was_online = st_.online;
  change.was_known = known_;
  if (change.was_online && last_poll_) change.since_last = mono - *last_poll_;
  // After an unreadable list the next readable one credits the time since
  // the last it could read (capped as always).
  if (change.read || !change.was_online) last_poll_ = mono;
  fails_ = 0;
  known_ = true;
  list_read_ = change.read;
  // The console answered, so the server is online, with the health that
  // RCON and the query show, whether or not the list could be read.
  st_.online = true;
  st_.last_seen = wall;
  st_.last_error = read.error().message();
  st_.rtt_ms = std::chrono::duration_cast<std::chrono::milliseconds>(reply_time).count();
  change.health = judgeAndSetHealth(true, info.has_value());
  st_.info = std::move(info);
  if (!st_.info) st_.info = logInfo();
  if (!change.was_online) {
    st_.since = wall;
    st_.offline_since.reset();
  }
  if (!change.read) {
    // The last list stands, unchanged, until a reply says who is on.
    change.listed = st_.players;
    change.joined.assign(change.listed.size(), false);
    countLogInfo(change.listed.size());
    recordSample(wall, mono, static_cast<int>(change.listed.size()), true);
    return change;
  }

  std::vector<ark::Player>& players = *read;
  change.listed.reserve(players.size());
  change.joined.reserve(players.size());
  std::unordered_map<std::string_view, size_t> old;
  old.reserve(st_.players.size());
  for (size_t i = 0; i < st_.players.size(); ++i) old.emplace(st_.players[i].player.steam_id, i);
  std::vector<bool> stays(st_.players.size(), false);
  for (ark::Player& p : players) {
    auto it = old.find(p.steam_id);
    if (it != old.end()) {
      stays[it->second] = true;
      PlayerView entry = st_.players[it->second];
      entry.player.name = std::move(p.name);
      change.listed.push_back(std::move(entry));
      change.joined.push_back(false);
    } else {
      change.listed.push_back(PlayerView{.player = std::move(p), .joined_at = wall});
      change.joined.push_back(true);
    }
    takeLogPlatform(change.listed.back());
  }
  for (size_t i = 0; i < st_.players.size(); ++i) {
    if (!stays[i]) change.left.push_back(st_.players[i]);
  }
  const int online = static_cast<int>(change.listed.size());
  countLogInfo(change.listed.size());
  if (online > st_.peak) st_.peak = online;
  recordSample(wall, mono, online, true);
  return change;
}

std::chrono::nanoseconds Instance::creditedTime(const PollChange& change) const {
  // The time since the last successful poll, capped at a few periods of the
  // current setting so that a stalled loop or a sleeping machine credits no
  // more than that. Every cap is at least kMaxCreditedPeriods seconds, so a
  // shorter time needs no look at the configuration.
  if (!change.since_last || change.listed.empty()) return std::chrono::nanoseconds(0);
  std::chrono::nanoseconds credited = *change.since_last;
  if (credited > std::chrono::seconds(kMaxCreditedPeriods)) {
    const auto cap = kMaxCreditedPeriods * std::chrono::seconds(svc_.cfg.Snapshot()->poll_seconds);
    credited = std::min<std::chrono::nanoseconds>(credited, cap);
  }
  return credited;
}

std::vector<std::optional<Ban>> Instance::creditPlayers(PollChange& change,
                                                        std::chrono::nanoseconds credited) {
  std::vector<std::optional<Ban>> bans;
  bans.reserve(change.listed.size());
  for (size_t i = 0; i < change.listed.size(); ++i) {
    PlayerView& entry = change.listed[i];
    const PlayerRecord rec = svc_.players.Seen(entry.player.steam_id, entry.player.name, cfg_.id,
                                               credited, change.joined[i] && change.was_known);
    entry.watch = rec.watch;
    entry.notes = rec.notes;
    bans.push_back(svc_.bans.Active(entry.player.steam_id, cfg_.id));
    entry.banned = bans.back().has_value();
  }
  bool empty = false;
  {
    ChangeLock lock(*this);
    st_.players = change.listed;
    empty = seenEmpty();
  }
  // A plan waiting for an empty server is woken by the poll that finds it
  // so (once mu_ is released: the plan runner's lock comes first), and
  // whispers the players who join while it waits.
  change.wait_whisper = plans_.AfterPoll(empty);
  return bans;
}

void Instance::recordSessions(const PollChange& change, WallTime wall) {
  // A player listed at a loop's first poll has been on since some moment
  // before it; the session starts when Tidewatch first saw them.
  for (size_t i = 0; i < change.listed.size(); ++i) {
    if (!change.joined[i]) continue;
    const ark::Player& p = change.listed[i].player;
    svc_.sessions.Joined(cfg_.id, p.steam_id, p.name, wall);
  }
  // A failed append is kept and written by the next prune.
  for (const PlayerView& p : change.left)
    (void)svc_.sessions.Left(cfg_.id, p.player.steam_id, wall);
}

void Instance::publishPoll(const PollChange& change, const std::vector<std::optional<Ban>>& bans,
                           WallTime wall) {
  if (!change.was_online && change.was_known) {
    svc_.hub.Publish(serverEvent(cfg_.id, kEventOnline, "Server is online"));
  }
  publishHealth(change.health);
  for (const PlayerView& p : change.left) {
    svc_.hub.Publish(serverEvent(
        cfg_.id, kEventLeave,
        fmt::format("{} left after {}", p.player.name, ark::Duration(wall - p.joined_at))));
  }
  const int online = static_cast<int>(change.listed.size());
  for (size_t i = 0; i < change.listed.size(); ++i) {
    if (bans[i]) {
      enforceBan(change.listed[i], bans[i]->reason);
    } else if (change.joined[i] && change.was_known) {
      onJoin(online, change.listed[i]);
      if (change.wait_whisper) {
        // A whisper that cannot be made or fails is not reported.
        Whisper(change.listed[i].player.steam_id, change.listed[i].player.name,
                *change.wait_whisper);
      }
    }
  }
}

void Instance::pollChat() {
  std::vector<ark::Player> online;
  {
    ReaderLock lock(mu_);
    if (!st_.online) return;
    online.reserve(st_.players.size());
    for (const PlayerView& p : st_.players) online.push_back(p.player);
  }
  // Only this thread changes the list, so it stays as copied while the
  // chat is read.
  chat_.Read(online);
}

bool Instance::seenEmpty() const {
  if (!st_.online || !list_read_ || !st_.players.empty()) return false;
  // The query's count lags the list by a moment when someone joins or
  // leaves; both must say nobody.
  return !hasQuery() || (st_.info && st_.info->players == 0);
}

void Instance::onJoin(int online, const PlayerView& p) {
  Event join = serverEvent(cfg_.id, kEventJoin, p.player.name + " joined");
  join.steam_id = p.player.steam_id;
  svc_.hub.Publish(std::move(join));
  if (p.watch) {
    std::string message = "Watched player " + p.player.name + " joined";
    if (!p.notes.empty()) message += " (" + p.notes + ")";
    svc_.hub.Publish(serverEvent(cfg_.id, kEventWatch, std::move(message)));
  }

  const config::Welcome welcome = svc_.cfg.Snapshot()->welcome;
  if (!welcome.enabled || welcome.message.empty()) return;
  std::string text = FillWelcome(welcome.message, p.player.name, cfg_.name, online);
  // A whisper that cannot be made (nothing left of the text) waits for nothing.
  if (!forms_.ServerChatTo(p.player.steam_id, text)) return;
  StartTask(
      [this, id = p.player.steam_id, name = p.player.name,
       text = std::move(text)](std::stop_token stop) {
        if (!svc_.clock.SleepFor(kWelcomeDelay, stop)) return;
        // A whisper that fails is not reported.
        Whisper(id, name, text);
      },
      std::stop_source());
}

void Instance::enforceBan(const PlayerView& p, std::string_view reason) {
  Result<std::string> command = forms_.ForPlayer(kBanPlayer, p.player.steam_id);
  if (!command) return;
  // A refused command is not reported; the next poll that lists the player
  // sends it again.
  if (!Send(*command)) return;
  Event kick = serverEvent(cfg_.id, kEventKick,
                           fmt::format("Removed banned player {} ({})", p.player.name,
                                       reason.empty() ? std::string_view("banned") : reason));
  kick.actor = kSystemActor;
  svc_.hub.Publish(std::move(kick));
}

WatchedFacts Instance::Facts() const {
  ReaderLock lock(mu_);
  return WatchedFacts{
      .online = st_.online,
      .held = st_.held,
      .seen_empty = seenEmpty(),
      .players = static_cast<int>(st_.players.size()),
      .health = st_.health,
      .offline_since = st_.offline_since,
  };
}

void Instance::ShowPlan(const std::optional<RestartPlan>& plan) {
  ChangeLock lock(*this);
  st_.restart = plan;
}

void Instance::SetHeld(bool held) {
  ChangeLock lock(*this);
  st_.held = held;
}

bool Instance::QueryAnswers() const { return queryInfo().has_value(); }

void Instance::StartTask(std::function<void(std::stop_token)> fn, std::stop_source cancel) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  MutexLock lock(tasks_mu_);
  // Finished tasks are joined (at once) and dropped as new ones come.
  tasks_.remove_if([](const Task& t) { return t.done->load(); });
  tasks_.push_back(Task{
      .thread = std::jthread([fn = std::move(fn), done, cancel = std::move(cancel),
                              stop = stop_.get_token()]() mutable {
        try {
          // The instance's stop raises the task's own cancellation too; the
          // link is undone (waiting for a running callback) before `cancel`
          // goes.
          std::stop_callback link(stop, [&cancel] { cancel.request_stop(); });
          fn(cancel.get_token());
        } catch (...) {
          // Background work reports nothing; a failed task just ends.
        }
        done->store(true);
      }),
      .done = done,
  });
}

void Instance::recordSample(WallTime wall, Clock::Mono mono, int players, bool up) {
  if (last_sample_ && mono - *last_sample_ < std::chrono::seconds(kSampleSpacingSeconds)) return;
  last_sample_ = mono;
  const Sample s{.t = unixSeconds(wall), .n = players, .up = up};
  samples_.push_back(s);
  while (samples_.size() > kMaxSamples) samples_.pop_front();
  appendLine(sample_path_, json::Marshal(s) + "\n");
}

std::deque<Sample> Instance::loadSamples() const {
  std::deque<Sample> samples;
  Result<std::string> text = ReadFile(sample_path_);
  if (!text) return samples;
  const int64_t cutoff = unixSeconds(svc_.clock.Now()) - kSampleKeepSeconds;
  std::string kept;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.size() > kMaxSampleLine) break;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    Sample s;
    if (!json::Unmarshal(line, s).ok() || s.t < cutoff) continue;
    samples.push_back(s);
    kept += json::Marshal(s);
    kept += '\n';
  }
  // A failed rewrite leaves the old file; the history in memory is the same.
  (void)WriteFileAtomic(sample_path_, kept);
  return samples;
}

}  // namespace tw::manager
