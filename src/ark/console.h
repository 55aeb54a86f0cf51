#pragma once

// The game server's console as Tidewatch speaks it: turning what staff and
// Tidewatch want to say into safe console command text, and turning the
// console's textual replies (the player list, the chat) into records.
//
// The forms here are those of both ARK games; where a form takes a player id,
// the id's kind (player_id.h) says which game's id it is, and the game table
// (game.h) gives the kind and the reply readers each game uses. A kind left
// out is kSteam, ARK: Survival Evolved's, as before there were two games.
//
// All functions are pure and may be called from any thread at once; the few
// regular expressions they use are compiled once and only read afterwards.

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ark/player_id.h"
#include "base/duration.h"
#include "base/json_record.h"
#include "base/status.h"

namespace tw::ark {

// The game's answer to a command that produced no output (34 characters).
inline constexpr std::string_view kNoResponse = "Server received, But no response!!";

// Error texts of the command builders.
inline constexpr std::string_view kEmptyMessage = "the message is empty";
inline constexpr std::string_view kEmptyPlayerName = "the player's name is empty";
inline constexpr std::string_view kBadTimeOfDay = "time must look like 06:30";

// Free text in a console command is cut to this many code points.
inline constexpr size_t kMaxTextCodePoints = 400;

// The player list's answer when nobody is online.
inline constexpr std::string_view kNoPlayers = "No Players Connected";
// The failure of a player list that is neither kNoPlayers nor player lines:
// the no-response text, an empty reply or anything else.
inline constexpr std::string_view kUnreadablePlayers = "the player list is unreadable";
// A player's name from the player list is cut to this many code points.
// Steam and the game allow far shorter names; only a hostile server sends
// longer ones.
inline constexpr size_t kMaxPlayerNameCodePoints = 128;
// At most this many players are taken from one player list; a real server
// holds a few hundred at most.
inline constexpr size_t kMaxPlayersPerReply = 1000;

// One online player as the player list shows it.
struct Player {
  std::string name;  // Trimmed.
  // The player's id in its stored form (player_id.h): a Steam ID on ARK:
  // Survival Evolved, a lower-case EOS id on ARK: Survival Ascended. The
  // member and its JSON key keep their first name, which stored files and
  // API answers carry.
  std::string steam_id;

  friend bool operator==(const Player&, const Player&) = default;
};

inline auto JsonFields(const Player*) {
  return std::make_tuple(json::Req("name", &Player::name),
                         json::Req("steam_id", &Player::steam_id));
}

// One line of in-game chat.
struct ChatLine {
  std::string sender;     // The speaker's account name; empty for a line without a speaker.
  std::string character;  // The in-game character name given in brackets after the sender.
  std::string message;    // What was said.
  bool server = false;    // True for lines from the server itself.

  friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

inline auto JsonFields(const ChatLine*) {
  return std::make_tuple(
      json::Req("sender", &ChatLine::sender), json::Opt("character", &ChatLine::character),
      json::Req("message", &ChatLine::message), json::Req("server", &ChatLine::server));
}

// The players of a "ListPlayers" reply, in reply order, at most
// kMaxPlayersPerReply of them, each name trimmed and cut by CutPlayerName.
// A player line is "N. NAME, ID" with an id of `kind` (a Steam ID on ARK:
// Survival Evolved, an EOS id on ARK: Survival Ascended, kept lower-cased);
// the id is what follows the last comma, so a name may hold ", " itself.
// Lines that are not player lines (headers, blank lines, a blank first line)
// are skipped, and lines may end in CR LF or LF alike. A reply without a
// single player line is an empty list only when one of its lines is
// kNoPlayers; any other (blank, the no-response text, garbage) fails with
// kUnreadablePlayers, so that a server that did not say who is on is never
// taken for an empty one.
Result<std::vector<Player>> ParsePlayers(std::string_view reply, IdKind kind = IdKind::kSteam);

// A name cut as ParsePlayers cuts the names it takes: its first
// kMaxPlayerNameCodePoints code points. Names from elsewhere (a chat line's
// speaker) are compared with the list's names in this form.
std::string_view CutPlayerName(std::string_view name);

// The chat lines of a "GetChat" reply, in reply order, with any leading time
// stamp "[2024.05.01-12.30.00]" removed. Blank lines and the no-response text
// are skipped.
std::vector<ChatLine> ParseChat(std::string_view reply);

// One chat line, already trimmed and without its stamp, read as ParseChat
// reads each line: "SENDER (CHARACTER): MESSAGE", "SENDER: MESSAGE" (a
// server line when SENDER is "SERVER"), or, without ": ", a server line
// whose message is the whole line. The chat classifier (chat_classify.h)
// reads chat lines with it.
ChatLine ParseChatLine(std::string_view line);

// True when the reply carries no output: blank, or beginning with the
// no-response text (whatever follows it).
bool IsEmptyReply(std::string_view reply);

// The text made safe to put into a console command: invalid UTF-8 becomes
// U+FFFD, a double quote becomes a single quote, line feed, carriage return
// and tab become spaces, other control characters (and DEL) are dropped, white
// space is trimmed at both ends and at most kMaxTextCodePoints code points are
// kept.
std::string Clean(std::string_view text);

// `command`, one space and the cleaned text; fails with kEmptyMessage when
// nothing is left of the text after cleaning.
Result<std::string> WithText(std::string_view command, std::string_view text);

// withText with the command words "ServerChat", "Broadcast" and
// "SetMessageOfTheDay".
Result<std::string> ServerChat(std::string_view text);
Result<std::string> Broadcast(std::string_view text);
Result<std::string> SetMOTD(std::string_view text);

// `ServerChatTo "ID" TEXT` for a whisper to one player, the same on both
// games with the game's kind of id (an EOS id lowered). The id is checked
// first (NotIdError(kind): kNotSteamID or kNotEosID), then the cleaned text
// (kEmptyMessage).
Result<std::string> ServerChatTo(std::string_view id, std::string_view text,
                                 IdKind kind = IdKind::kSteam);

// The one line that stands in for a whisper on a server that does not know
// ServerChatTo (see IsUnknownCommandReply): `ServerChat @NAME: TEXT`, seen by
// everyone as "SERVER: @NAME: TEXT". The name and the text are each cleaned
// (Clean) and the line is cut as ServerChat cuts it; fails with
// kEmptyPlayerName when nothing is left of the name, then with kEmptyMessage
// when nothing is left of the text.
Result<std::string> ServerChatByName(std::string_view name, std::string_view text);

// True when a console reply says that the command is not known: it holds
// "unknown command" or "command not recognized", in any ASCII case. The check
// is conservative on purpose: the no-response text is not taken for an
// unknown command, because a whisper that was delivered answers with it too,
// and a fallback on it would say every whisper twice. A server that answers
// an unknown command with the no-response text alone thus gets no fallback.
bool IsUnknownCommandReply(std::string_view reply);

// `command`, one space and the player's id, for the player commands
// ("KickPlayer", "BanPlayer", "UnbanPlayer", "AllowPlayerToJoinNoCheck",
// "DisallowPlayerToJoinNoCheck"), which take the game's kind of id: the Steam
// ID on ARK: Survival Evolved, the EOS id (lowered) on ARK: Survival
// Ascended. Fails with NotIdError(kind) for an id that is not of `kind`.
Result<std::string> ForPlayer(std::string_view command, std::string_view id,
                              IdKind kind = IdKind::kSteam);

// "SetTimeOfDay H:MM:SS" from a trimmed text such as "6:30" or "23:59:59"
// (hours 0 to 23 in one or two digits, minutes and optional seconds in two
// digits; ":00" is added when the seconds are missing). Anything else fails
// with kBadTimeOfDay.
Result<std::string> SetTimeOfDay(std::string_view text);

// A short English phrase for a duration, used in countdown notices: rounded
// to the nearest second (halves away from zero), then "N hours" from two
// hours on, "1 hour", "N minutes" from two minutes on, "1 minute",
// "1 second", or "N seconds" (also for zero and negative durations). Whole
// hours and minutes are counted with fractions dropped.
std::string Duration(Nanos d);

}  // namespace tw::ark
