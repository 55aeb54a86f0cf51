#pragma once

// What every watch loop reaches through the manager: the configuration
// holder, the event hub, the player and ban stores, the clock and the data
// directory. The manager builds one Services when it starts and hands it to
// each Instance by reference; the objects it names are owned by the manager
// (the holder by whoever made the manager) and outlive every instance.
//
// A plain aggregate of references; the objects named are thread-safe
// themselves, so any thread may use them through it.

#include <filesystem>

#include "base/clock.h"

namespace tw::config {
class Holder;
}  // namespace tw::config

namespace tw::manager {

class Hub;
class PlayerDB;
class BanDB;

struct Services {
  config::Holder& cfg;
  Hub& hub;
  PlayerDB& players;
  BanDB& bans;
  Clock& clock;
  std::filesystem::path dir;  // The data directory.
};

}  // namespace tw::manager
