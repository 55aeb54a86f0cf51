/*
 * Keeps the per-game differences in one constant table, and every lookup here ends in that table.
 * A configuration text is matched against the entries' names to get a Game, which FormsOf turns
 * into an entry by using it as an index. The entry's methods then pass their arguments to the free
 * functions of the same name, most of them adding the entry's own id kind, so callers never choose
 * a kind themselves.
 */
#include "ark/game.h"

#include <array>

#include <fmt/format.h>

namespace tw::ark {
namespace {

// These arrays need static storage because the table's config_dirs spans only point at them.
constexpr std::string_view kAseConfigDirs[] = {kLinuxConfigDir, kWindowsConfigDir};
constexpr std::string_view kAsaConfigDirs[] = {kWindowsConfigDir};

// Indexed by Game.
constexpr std::array<GameForms, 2> kGameTable = {{
    {
        .game = Game::kAse,
        .name = "ase",
        .title = "ARK: Survival Evolved",
        .id_kind = IdKind::kSteam,
        .has_query_port = true,
        .whisper_falls_back_to_server_chat = false,
        .steam_app_id = kAseServerAppId,
        .server_binary = "ShooterGameServer",
        .config_dirs = kAseConfigDirs,
    },
    {
        .game = Game::kAsa,
        .name = "asa",
        .title = "ARK: Survival Ascended",
        .id_kind = IdKind::kEos,
        .has_query_port = false,
        .whisper_falls_back_to_server_chat = true,
        .steam_app_id = kAsaServerAppId,
        .server_binary = "ArkAscendedServer.exe",
        .config_dirs = kAsaConfigDirs,
    },
}};

}  // namespace

Result<Game> ParseGame(std::string_view text) {
  if (text.empty()) return kDefaultGame;
  for (const GameForms& forms : kGameTable) {
    // The match is exact, case included: "asa" is found, while "ASA" or "asa " ends in kBadGame.
    if (forms.name == text) return forms.game;
  }
  return Error(std::string(kBadGame));
}

std::string_view GameName(Game game) { return FormsOf(game).name; }

std::string AppManifestPath(int app_id) {
  return fmt::format("steamapps/appmanifest_{}.acf", app_id);
}

Result<std::vector<Player>> GameForms::ParsePlayers(std::string_view reply) const {
  // The ark:: qualifier is needed: inside the member, the plain name would find the member itself
  // and hide the free function.
  return ark::ParsePlayers(reply, id_kind);
}

std::vector<ChatEntry> GameForms::ClassifyChat(std::string_view reply) const {
  return ark::ClassifyChat(reply);
}

bool GameForms::ValidPlayerId(std::string_view text) const {
  return ark::ValidPlayerId(text, id_kind);
}

Result<std::string> GameForms::NormalizePlayerId(std::string_view text) const {
  return ark::NormalizePlayerId(text, id_kind);
}

Result<std::string> GameForms::ForPlayer(std::string_view command, std::string_view id) const {
  return ark::ForPlayer(command, id, id_kind);
}

Result<std::string> GameForms::ServerChatTo(std::string_view id, std::string_view text) const {
  return ark::ServerChatTo(id, text, id_kind);
}

std::string GameForms::AppManifest() const { return AppManifestPath(steam_app_id); }

// The index is not checked, so the table's entries must stay in the order of the Game enumeration.
const GameForms& FormsOf(Game game) { return kGameTable[static_cast<size_t>(game)]; }

std::span<const GameForms> AllGames() { return kGameTable; }

}  // namespace tw::ark
