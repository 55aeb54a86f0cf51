#pragma once

// Everything that differs between the two ARK games the simulated server
// speaks, in one table per game: whether a query port answers, the reply
// forms of the console commands that differ, the form of a player id and the
// defaults the program starts with. The rest of tools/fakeark asks the table
// and never which game it is. Internal to tools/fakeark.
//
// Constant data; any thread may read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fakeark/fakeark.h"

namespace tw::fakeark {

struct GameForms {
  Game game;
  std::string_view name;  // "ase", "asa": the program's -game value
  // Answers A2S_INFO on a UDP query port (ARK: Survival Ascended has none).
  bool has_query;
  // Put before the lines of a ListPlayers reply with somebody online.
  std::string_view list_players_head;
  std::string_view save_world_reply;
  std::string_view exit_reply;
  // The program's -map and -version when they are not given.
  std::string_view default_map;
  std::string_view default_version;
  // A player id of the game's form (a Steam ID, an Epic Online Services
  // product-user id), the same for the same n.
  std::string (*NumberedId)(uint64_t n);
};

const GameForms& FormsOf(Game game);

// The game named by a -game value ("ase", "asa"); nothing for another word.
std::optional<Game> GameNamed(std::string_view name);

}  // namespace tw::fakeark
