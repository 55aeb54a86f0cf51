#pragma once

// The chat watch of one server: on each chat tick of an online server it
// reads the in-game chat, sorts its lines with the game's classifier
// (GameForms::ClassifyChat), publishes each line and passes the players'
// lines through the chat filter (configuration `filter`), which counts
// strikes per player and warns, kicks or bans (the ban through the fleet's
// PlayerBanner, for this server only). The lines the filter lets pass go to
// the cluster chat relay (ChatForwarder). An admin's console command the game
// reports becomes an admin_command event, a tribe-log line a tribe event;
// neither is filtered or relayed. Joins and leaves in the chat are dropped:
// the player list tells who is online.
//
// Ownership: the Instance of the server owns its ChatWatch, made with it;
// the watch holds references to the manager's Services and Peers and to
// the instance's Console, all of which outlive it.
//
// Threads: only the instance's loop thread calls Read. The strikes are the
// watch's alone and it takes no lock of its own; it calls the console, the
// hub, the configuration holder, the banner and the relay, which are
// thread-safe themselves (the banner takes the manager's table lock for
// reading).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ark/console.h"
#include "ark/game.h"
#include "base/status.h"
#include "config/config.h"
#include "manager/chat.h"
#include "manager/services.h"

namespace tw::manager {

// The console of one server, which counts every failed exchange; the
// server's Instance implements it (Instance::Send).
class Console {
 public:
  virtual Result<std::string> Send(std::string_view command) = 0;
  // Whispers `text` to the player with the game's id `player_id` and name
  // `name` (forms.ServerChatTo), falling back to one ServerChatByName line
  // where the game allows it and the server does not know the whisper.
  // Failures are not reported.
  virtual void Whisper(std::string_view player_id, std::string_view name,
                       std::string_view text) = 0;

 protected:
  ~Console() = default;
};

// The game forms of a server's settings: its `game`, or the default game
// for an empty or unknown one.
const ark::GameForms& GameFormsOf(const config::Server& settings);

class ChatWatch {
 public:
  // The chat watch of the server `settings`, which sends through `console`.
  ChatWatch(Services& services, Peers peers, const config::Server& settings, Console& console);
  ChatWatch(const ChatWatch&) = delete;
  ChatWatch& operator=(const ChatWatch&) = delete;

  // Reads the chat of the online server whose current player list is
  // `online`, publishes each line, filters the players' lines and relays
  // the rest. A failed read is ignored (and counted by the console).
  void Read(const std::vector<ark::Player>& online);

 private:
  // The chat filter for one player's line: on a hit by a listed player, a
  // strike and its measure; when several listed players have the speaker's
  // name, only a filter event saying so. Returns whether it did either
  // (such a line is not relayed).
  bool filter(const config::ChatFilter& settings, const ark::ChatLine& line,
              const std::vector<ark::Player>& online);
  // A chat line (a player's or the server's): published, filtered, relayed.
  void chatLine(ark::ChatLine line, const std::vector<ark::Player>& online,
                std::optional<config::ChatFilter>& settings);
  // An admin's command as the game reported it: an admin_command event.
  void adminCommand(const ark::AdminCommand& cmd);
  // A line of a tribe's log: a tribe event.
  void tribeLog(const ark::TribeLog& log);

  Services& svc_;
  const Peers peers_;
  const config::Server& cfg_;  // The instance's settings, which never change.
  Console& console_;
  const ark::GameForms& forms_;
  // Chat-filter strikes by Steam ID; in memory only, empty when made.
  std::unordered_map<std::string, Strike> strikes_;
};

// The Steam ID of the one player of `online` whose name is exactly `sender`
// (both cut by ark::CutPlayerName); empty when none or several are.
std::string SpeakerSteamID(const std::vector<ark::Player>& online, std::string_view sender);

}  // namespace tw::manager
