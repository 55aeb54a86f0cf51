#pragma once

// The cluster chat relay: every player's chat line read from one server of a
// chat_relay group goes to every other online server of that group as
// ServerChat, in the group's format. The game echoes a ServerChat as a
// "SERVER: ..." line, which the watch loop never hands here, so relayed
// lines never come back round. Lines of banned players are not relayed, a
// target the player's ban covers is skipped, offline targets are skipped
// with nothing queued, and each target takes at most kRelayLinesPerSecond
// lines a second (the rest are dropped and counted for the metrics).
//
// Owned by the manager and reached by the watch loops through Services.
// Thread-safe: the watch loop of every source server calls Relay at once.
// It holds no lock of its own across an RCON exchange; the pace (RelayRate)
// has a leaf mutex.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ark/console.h"
#include "base/clock.h"
#include "config/config.h"
#include "manager/relay_rate.h"

namespace tw::config {
class Holder;
}  // namespace tw::config

namespace tw::manager {

class BanDB;
class Instance;

// The relayed line: the group's format (kDefaultRelayFormat when empty) with
// {server}, {name} and {text} filled in, each placeholder once, never inside
// a filled-in value.
std::string RelayText(std::string_view format, std::string_view server, std::string_view name,
                      std::string_view text);

class ChatRelayer {
 public:
  // Finds the running watch loop of a server id, or nullptr.
  using Lookup = std::function<std::shared_ptr<Instance>(std::string_view)>;

  ChatRelayer(config::Holder& cfg, BanDB& bans, Clock& clock, Lookup lookup);

  // Relays a player's line read from `source`. `steam_id` is the speaker's
  // when the line's sender names exactly one online player, else empty.
  void Relay(const config::Server& source, const ark::ChatLine& line,
             std::string_view steam_id);

  // tidewatch_chat_relay_dropped_total, with its HELP and TYPE lines and
  // one sample per target that has dropped lines.
  std::string Metrics() const;

 private:
  config::Holder& cfg_;
  BanDB& bans_;
  Clock& clock_;
  const Lookup lookup_;
  RelayRate rate_;
};

}  // namespace tw::manager
