#pragma once

// The simulated game world: who is online, the chat queue and what the
// console commands change (bans, allow-list, message of the day, time of
// day, whispers), the lines its changes add to the game's log, and the
// command table that answers the console commands in the game's reply forms
// (asked of its GameForms where the games differ). Internal to tools/fakeark.
//
// Not thread-safe: a Server::Impl owns one and touches it only under its mu_.

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fakeark/fakeark.h"
#include "fakeark/game_forms.h"

namespace tw::fakeark {

struct World {
  explicit World(const GameForms& f) : forms(&f) {}

  const GameForms* forms;             // never null
  std::vector<OnlinePlayer> players;  // in join order
  std::deque<std::string> chat;       // queued for the next GetChat
  std::vector<std::string> bans;
  std::vector<std::string> allowed;
  std::string motd;
  std::string time_of_day;
  std::vector<Whisper> whispers;
  bool plain_server_chat = false;      // ServerChat echoes its text without "SERVER: "
  bool refuse_server_chat_to = false;  // ServerChatTo is an unknown command
  // Texts for the game's log (without stamps), in the order of the changes;
  // the owner takes them out after each change.
  std::vector<std::string> log_lines;
};

// The online player with this id, or players.end().
std::vector<OnlinePlayer>::iterator FindPlayer(World& world, std::string_view steam_id);

// A player comes online, or goes; each notes its line for the game's log.
void Join(World& world, OnlinePlayer player);
void Leave(World& world, std::vector<OnlinePlayer>::iterator player);

// Carries out one console command and gives the game's reply. Sets `exit`
// for DoExit, after which the game goes down.
std::string Execute(World& world, std::string_view text, bool& exit);

// One step of the lively demo players: someone may join (more often below
// `crowd` players), leave (more often above it) or say something.
void LivelyStep(World& world, std::mt19937& rng, int crowd);

}  // namespace tw::fakeark
