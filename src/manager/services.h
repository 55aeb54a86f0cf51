#pragma once

// What every watch loop reaches through the manager: the configuration
// holder, the event hub, the player and ban stores, the clock, the data
// directory and the fleet operations (the chat filter bans through them).
// The manager builds one Services when it starts and hands it to each
// Instance by reference; the objects it names are owned by the manager
// (the holder by whoever made the manager) and outlive every instance.
//
// A plain aggregate of references; the objects named are thread-safe
// themselves, so any thread may use them through it. `fleet` is the one
// member set after construction: the manager makes its Fleet from this
// Services and then points `fleet` at it, before any watch loop starts, and
// never changes it again. Without a fleet (tests of a lone watch loop) it
// stays null and the chat filter's bans are not carried out. `sessions` and
// `relay` are set by the manager in the same way; without them a loop keeps
// no session history and relays no chat.

#include <filesystem>

#include "base/clock.h"

namespace tw::config {
class Holder;
}  // namespace tw::config

namespace tw::manager {

class Hub;
class PlayerDB;
class BanDB;
class Fleet;
class SessionLog;
class ChatRelayer;

struct Services {
  config::Holder& cfg;
  Hub& hub;
  PlayerDB& players;
  BanDB& bans;
  Clock& clock;
  std::filesystem::path dir;  // The data directory.
  Fleet* fleet = nullptr;     // The fleet operations; see above.
  SessionLog* sessions = nullptr;  // The players' session history.
  ChatRelayer* relay = nullptr;    // The cluster chat relay.
};

}  // namespace tw::manager
