#include "fakeark/game_forms.h"

#include <fmt/format.h>

namespace tw::fakeark {
namespace {

// Steam IDs of individual accounts start here; n counts on from it.
constexpr uint64_t kSteamIdBase = 76561198000000000;

std::string steamId(uint64_t n) { return fmt::format("{}", kSteamIdBase + n); }

// 32 lowercase hex digits, as Epic Online Services gives product-user ids.
std::string eosId(uint64_t n) { return fmt::format("0002{:028x}", n); }

constexpr GameForms kAse{
    .game = Game::kAse,
    .name = "ase",
    .has_query = true,
    .list_players_head = "",
    .save_world_reply = "World Saved",
    .exit_reply = "Exiting...",
    .default_map = "TheIsland",
    .default_version = "1.0.0",
    .NumberedId = steamId,
};

constexpr GameForms kAsa{
    .game = Game::kAsa,
    .name = "asa",
    .has_query = false,
    .list_players_head = "\n",
    .save_world_reply = kNoResponse,
    .exit_reply = kNoResponse,
    .default_map = "TheIsland_WP",
    .default_version = "25.49",
    .NumberedId = eosId,
};

}  // namespace

const GameForms& FormsOf(Game game) { return game == Game::kAsa ? kAsa : kAse; }

std::optional<Game> GameNamed(std::string_view name) {
  for (const GameForms* f : {&kAse, &kAsa}) {
    if (f->name == name) return f->game;
  }
  return std::nullopt;
}

}  // namespace tw::fakeark
