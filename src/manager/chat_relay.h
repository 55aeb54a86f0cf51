#pragma once

// The cluster chat relay: every player's chat line read from one server of a
// chat_relay group goes to every other online server of that group as
// ServerChat, in the group's format, with the invisible controls that could
// garble or disguise it stripped (StripRelayControls).
//
// What is never relayed: lines of banned players, found by the speaker's
// Steam ID when the watch loop could tell it, else by the name the bans
// carry; targets the player's ban covers are skipped. The game echoes a
// ServerChat as a "SERVER: ..." line, which the watch loop never hands
// here; so that relayed lines never come back round even when a game echoes
// them as plain chat, the relayer remembers the texts it relayed to each
// target for a short while (kRelayEchoWindow beyond one chat read period, at
// most kRelayEchoMemory per target) and drops such a text once when that
// target's chat brings it back.
//
// Sending never holds up the watch loop that read the line: each target has
// a RelaySender with a short queue and a thread of its own. Offline targets
// are skipped with nothing queued, and each target takes at most
// kRelayLinesPerSecond lines a second; lines past that, and lines that find
// the target's queue full, are dropped and counted for the metrics.
//
// Owned by the manager and reached by the watch loops as their ChatForwarder
// (services.h).
// Thread-safe: the watch loop of every source server calls Relay at once;
// the manager calls Retire after each reload and Stop when it ends. mu_
// guards the senders and the echo memory and is never held across a call
// out of the relayer; it is taken before a sender's and the pace's leaf
// locks. Only Retire, Stop and the destructor wait for sending threads.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ark/console.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "config/config.h"
#include "manager/ban_db.h"
#include "manager/relay_rate.h"
#include "manager/relay_sender.h"
#include "manager/services.h"

namespace tw::config {
class Holder;
}  // namespace tw::config

namespace tw::manager {

class Instance;

// How long a relayed text is remembered beyond one chat read period of its
// target, to recognise its echo: longer than a full send queue takes to
// drain at the worst (kRelayQueueLines lines, each with a connect, a sign-in
// and an exchange that take their whole kRelaySendTimeout).
inline constexpr std::chrono::minutes kRelayEchoWindow{2};
static_assert(kRelayEchoWindow > kRelayQueueLines * 3 * kRelaySendTimeout);
// The relayed texts remembered per target, newest kept.
inline constexpr size_t kRelayEchoMemory = 128;

// The relayed line: the group's format (kDefaultRelayFormat when empty) with
// {server}, {name} and {text} filled in, each placeholder once, never inside
// a filled-in value.
std::string RelayText(std::string_view format, std::string_view server, std::string_view name,
                      std::string_view text);

// `text` without the C1 controls (U+0080 to U+009F), the bidirectional
// embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069)
// and the line and paragraph separators (U+2028, U+2029), which ark::Clean
// keeps. Invalid bytes are left for ark::Clean to replace.
std::string StripRelayControls(std::string_view text);

class ChatRelayer final : public ChatForwarder {
 public:
  // Finds the running watch loop of a server id, or nullptr.
  using Lookup = std::function<std::shared_ptr<Instance>(std::string_view)>;

  // `counts` takes the failed sends of the relay's senders, per target.
  ChatRelayer(config::Holder& cfg, BanDB& bans, Clock& clock, Counters& counts, Lookup lookup);
  // Stops every sender and waits for them.
  ~ChatRelayer();
  ChatRelayer(const ChatRelayer&) = delete;
  ChatRelayer& operator=(const ChatRelayer&) = delete;

  // Relays a player's line read from `source`. `steam_id` is the speaker's
  // when the line's sender names exactly one online player, else empty.
  // Never waits for a target.
  void Relay(const config::Server& source, const ark::ChatLine& line,
             std::string_view steam_id) override TW_EXCLUDES(mu_);

  // Ends the senders (and forgets the echo memory) of servers that are no
  // longer in any relay group, and waits for every sender ended so far.
  void Retire() TW_EXCLUDES(mu_);

  // Ends every sender and waits for them; Relay sends nothing afterwards.
  void Stop() TW_EXCLUDES(mu_);

  // tidewatch_chat_relay_dropped_total, with its HELP and TYPE lines and
  // one sample per target that has dropped lines.
  std::string Metrics() const;

 private:
  // One text relayed to a target, for its echo.
  struct Sent {
    std::string text;
    Clock::Mono at;
  };

  // Whether the speaker's active ban covers `server`: the ban of `steam_id`
  // when known, else any of `by_name`.
  bool bannedOn(std::string_view steam_id, const std::vector<Ban>& by_name,
                std::string_view server) const;
  // Takes the remembered text of `source` that `line` echoes, if any.
  bool takeEcho(std::string_view source, const ark::ChatLine& line, Clock::Mono now,
                std::chrono::nanoseconds window) TW_EXCLUDES(mu_);
  // Hands `command` (ServerChat `text`) to the sender of `target`, made on
  // first use and again when its connection settings changed, and
  // remembers `text` for its echo. False when the queue was full. A
  // replaced sender is asked to end and waited for by Retire or Stop.
  bool enqueue(Instance& target, std::string command, std::string text, Clock::Mono now)
      TW_EXCLUDES(mu_);
  // Ends the senders in `ended` and waits for them.
  static void join(std::vector<std::unique_ptr<RelaySender>> ended);

  config::Holder& cfg_;
  BanDB& bans_;
  Clock& clock_;
  Counters& counts_;  // Thread-safe itself.
  const Lookup lookup_;
  RelayRate rate_;

  Mutex mu_;
  std::map<std::string, std::unique_ptr<RelaySender>, std::less<>> senders_ TW_GUARDED_BY(mu_);
  // Senders replaced or ended but not yet waited for.
  std::vector<std::unique_ptr<RelaySender>> ended_ TW_GUARDED_BY(mu_);
  // The texts relayed to each target, oldest first.
  std::map<std::string, std::deque<Sent>, std::less<>> sent_ TW_GUARDED_BY(mu_);
  bool stopped_ TW_GUARDED_BY(mu_) = false;
};

}  // namespace tw::manager
