#pragma once

// The simulated game world: who is online, the chat queue and what the
// console commands change (bans, allow-list, message of the day, time of
// day), and the command table that answers the console commands in the
// game's reply forms. Internal to tools/fakeark.
//
// Not thread-safe: a Server::Impl owns one and touches it only under its mu_.

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fakeark/fakeark.h"

namespace tw::fakeark {

struct World {
  std::vector<OnlinePlayer> players;  // in join order
  std::deque<std::string> chat;       // queued for the next GetChat
  std::vector<std::string> bans;
  std::vector<std::string> allowed;
  std::string motd;
  std::string time_of_day;
  bool plain_server_chat = false;  // ServerChat echoes its text without "SERVER: "
};

// The online player with this Steam ID, or players.end().
std::vector<OnlinePlayer>::iterator FindPlayer(World& world, std::string_view steam_id);

// Carries out one console command and gives the game's reply. Sets `exit`
// for DoExit, after which the game goes down.
std::string Execute(World& world, std::string_view text, bool& exit);

// One step of the lively demo players: someone may join (more often below
// `crowd` players), leave (more often above it) or say something.
void LivelyStep(World& world, std::mt19937& rng, int crowd);

}  // namespace tw::fakeark
