#pragma once

// The game table: everything in which the two ARK games Tidewatch watches,
// ARK: Survival Evolved ("ase") and ARK: Survival Ascended ("asa"), differ,
// in one place. The rest of Tidewatch asks the table of a server's game
// (FormsOf(game).ParsePlayers(reply), .has_query_port, ...) and never asks
// which game it is watching. A new difference between the games is a new
// field here.
//
// What the games share is named once beside the table: the folders under an
// installation folder and the Steam manifest's path form; the server log's
// path and reader are in server_log.h.
//
// How a server's watch reads and speaks through the table (`forms` being
// FormsOf(the server's game)):
//   - the configuration's "game" text: ParseGame / GameName;
//   - who is online: forms.ParsePlayers(reply of "ListPlayers"); Player's
//     steam_id then holds the game's kind of id in its stored form;
//   - kick, ban, unban: forms.ForPlayer("KickPlayer", id); a whisper:
//     forms.ServerChatTo(id, text), and when
//     forms.whisper_falls_back_to_server_chat and IsUnknownCommandReply(reply),
//     one ServerChatByName(name, text) more;
//   - chat: forms.ClassifyChat(reply of "GetChat"): ChatLine entries go where
//     ParseChat's lines go today, AdminCommand and TribeLog are new facts,
//     JoinLeave is dropped, OtherLine is what ParseChat gave as a server line
//     without a sender (chat_classify.h);
//   - the Steam query only when forms.has_query_port;
//   - an id entered for any game (a cluster ban): NormalizeAnyPlayerId, and
//     IdKindName(*IdKindOf(id)) names its kind;
//   - files, relative to the installation folder: forms.log_file (read with
//     ParseLogLine), forms.saved_arks_dir, forms.config_dirs,
//     forms.AppManifest().
//
// The table is constant; any thread may read it and call its functions.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ark/chat_classify.h"
#include "ark/console.h"
#include "ark/player_id.h"
#include "ark/server_log.h"
#include "base/status.h"

namespace tw::ark {

enum class Game { kAse, kAsa };

// The game of a server whose configuration names none.
inline constexpr Game kDefaultGame = Game::kAse;

// The error text of a game name that is neither.
inline constexpr std::string_view kBadGame = R"(game must be "ase" or "asa")";

// The game of its configuration text: "ase" or "asa" exactly; an empty text
// (a configuration written before Tidewatch knew two games) is kDefaultGame.
// Anything else fails with kBadGame.
Result<Game> ParseGame(std::string_view text);

// "ase" or "asa", the game's configuration text.
std::string_view GameName(Game game);

// Folders under a server's installation folder, with '/' separators, the same
// for both games: the saved worlds, and the configuration (GameUserSettings.ini,
// Game.ini) of the Windows and the Linux build of the server.
inline constexpr std::string_view kSavedArksDir = "ShooterGame/Saved/SavedArks";
inline constexpr std::string_view kWindowsConfigDir = "ShooterGame/Saved/Config/WindowsServer";
inline constexpr std::string_view kLinuxConfigDir = "ShooterGame/Saved/Config/LinuxServer";

// Steam app ids of the dedicated servers, as SteamCMD installs and updates them.
inline constexpr int kAseServerAppId = 376030;
inline constexpr int kAsaServerAppId = 2430930;

// The Steam manifest SteamCMD keeps under the installation folder for an app
// ("steamapps/appmanifest_376030.acf"): its installed build and state.
std::string AppManifestPath(int app_id);

// One game's facts and readers.
struct GameForms {
  Game game;
  std::string_view name;   // "ase", "asa": as GameName.
  std::string_view title;  // "ARK: Survival Evolved", "ARK: Survival Ascended".
  // The kind of player id the game's console shows and takes: Steam IDs on
  // ARK: Survival Evolved, EOS ids on ARK: Survival Ascended.
  IdKind id_kind;
  // True when the server answers the Steam query (A2S_INFO) on its query
  // port; ARK: Survival Ascended answers none, so its name, map and player
  // counts come from RCON and the log only.
  bool has_query_port;
  // True when a whisper that the server answers as an unknown command
  // (IsUnknownCommandReply) is to be said once more as ServerChatByName.
  bool whisper_falls_back_to_server_chat;
  int steam_app_id;                // kAseServerAppId, kAsaServerAppId.
  std::string_view server_binary;  // The server program's file name: "ShooterGameServer" (the
                                   // Linux build; Windows adds ".exe"), "ArkAscendedServer.exe".
  // The configuration folders the game's server may use, the likeliest first:
  // ARK: Survival Evolved runs on Linux and Windows, ARK: Survival Ascended
  // only as a Windows program.
  std::span<const std::string_view> config_dirs;
  std::string_view log_file = kServerLogFile;  // Both games; see server_log.h.
  std::string_view saved_arks_dir = kSavedArksDir;

  // The "ListPlayers" reply read with the game's kind of id (ParsePlayers).
  Result<std::vector<Player>> ParsePlayers(std::string_view reply) const;
  // The "GetChat" reply, line by line (ClassifyChat; the same for both games).
  std::vector<ChatEntry> ClassifyChat(std::string_view reply) const;

  // True when `text` is an id of the game's kind.
  bool ValidPlayerId(std::string_view text) const;
  // The id in its stored form, or "not a Steam ID" (ARK: Survival Evolved) /
  // "not an EOS ID" (ARK: Survival Ascended).
  Result<std::string> NormalizePlayerId(std::string_view text) const;
  // The player commands and the whisper with the game's kind of id (console.h).
  Result<std::string> ForPlayer(std::string_view command, std::string_view id) const;
  Result<std::string> ServerChatTo(std::string_view id, std::string_view text) const;

  // AppManifestPath(steam_app_id).
  std::string AppManifest() const;
};

// The table entry of `game`.
const GameForms& FormsOf(Game game);

// Every game Tidewatch knows, in the order of the Game enumeration.
std::span<const GameForms> AllGames();

}  // namespace tw::ark
