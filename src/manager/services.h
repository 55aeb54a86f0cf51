#pragma once

// What every watch loop reaches through the manager, and the narrow links
// between a watch loop and the fleet-wide parts that the manager owns.
//
// Services names the configuration holder, the event hub, the player and ban
// stores, the session history, the clock and the data directory. The
// manager builds one Services when it starts and hands it to each Instance
// (and to its Fleet and Scheduler) by reference; the objects it names are
// owned by the manager (the holder by whoever made the manager) and outlive
// every instance. A plain aggregate of references, complete when made; the
// objects named are thread-safe themselves, so any thread may use them
// through it.
//
// Peers are what a watch loop hands on to the fleet-wide parts: its players'
// chat lines to the cluster chat relay (ChatForwarder, which ChatRelayer
// implements) and the chat filter's bans to the fleet (PlayerBanner, which
// Fleet implements). They are interfaces so that instance.h includes neither
// chat_relay.h nor fleet.h, both of which reach the instances themselves.
// The manager makes its relayer and fleet before any instance and hands
// each instance its Peers when it makes it; both outlive every instance.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/duration.h"
#include "base/status.h"

namespace tw::config {
class Holder;
struct Server;
}  // namespace tw::config

namespace tw::ark {
struct ChatLine;
}  // namespace tw::ark

namespace tw::manager {

class Hub;
class PlayerDB;
class BanDB;
class SessionLog;

struct Services {
  config::Holder& cfg;
  Hub& hub;
  PlayerDB& players;
  BanDB& bans;
  SessionLog& sessions;  // The players' session history.
  Clock& clock;
  std::filesystem::path dir;  // The data directory.
};

// Takes the players' chat lines that a watch loop read and the chat filter
// let pass, to relay them to the other servers of the source's groups.
// Called from every watch loop thread at once; never waits for a target.
class ChatForwarder {
 public:
  // A player's line read from `source`; `steam_id` is the speaker's when
  // the line's sender names exactly one online player, else empty.
  virtual void Relay(const config::Server& source, const ark::ChatLine& line,
                     std::string_view steam_id) = 0;

 protected:
  ~ChatForwarder() = default;
};

// Bans a player for the chat filter: records the ban, publishes its event
// and sends the game's ban command to the servers it covers. Called from
// watch loop threads; takes the manager's table lock for reading to find
// those servers.
class PlayerBanner {
 public:
  // Bans `steam_id` (named `name`) for `duration` (zero or less: for good)
  // on `servers` (empty: every server) for `actor`. Fails before anything is
  // recorded for an invalid Steam ID or unknown servers, and after it when
  // the ban store could not be written.
  virtual Status BanPlayer(std::string_view actor, std::string_view steam_id, std::string_view name,
                           std::string_view reason, Nanos duration,
                           const std::vector<std::string>& servers) = 0;

 protected:
  ~PlayerBanner() = default;
};

// The fleet-wide parts one instance hands its work on to; see above.
struct Peers {
  ChatForwarder& relay;
  PlayerBanner& banner;
};

}  // namespace tw::manager
