#pragma once

// The chat classifier: what each line of a "GetChat" reply is. Besides the
// players' chat and the server's own lines, the reply of ARK: Survival
// Ascended (and of ARK: Survival Evolved servers that log them) holds admin
// commands, tribe-log lines and joins and leaves, some with rich-colour
// markup and log stamps. Both games write these lines in the same forms, so
// one classifier serves both; the game table (game.h) names it for each.
//
// Each line is first freed of its decoration: NULs and blanks at the ends, a
// leading stamp (the log's "[2026.01.14-22.50.19:410][852]" and then
// "2026.01.14_22.50.19: ", either alone, or the older "[2024.05.01-12.30.00]"
// that ParseChat removes), then every rich-colour tag: an opening tag
// "<RichColor ...>" (in any ASCII case) and every closing "</>", wherever
// they stand. What is left is classified, first form that fits:
//
//   "AdminCmd: COMMAND (PlayerName: NAME, ARKID: N, SteamID: ID)"  AdminCommand
//       (EOSID in place of SteamID is read too; without the bracketed part
//       the whole rest is the command and the admin's fields stay empty)
//   "Tribe NAME, ID N: TEXT"                                        TribeLog
//   "NAME joined this ARK!" / "NAME left this ARK!", NAME without ": "
//                                                                   JoinLeave
//   "SENDER (CHARACTER): MESSAGE", "SENDER: MESSAGE", "SERVER: MESSAGE"
//                                                                   ChatLine
//   anything else (a line without a speaker)                        OtherLine
//
// A ChatLine is exactly what ParseChat gives for the same line, so the chat
// feed, the filter and the relay read it as they read chat today. ParseChat
// read an OtherLine as a server line without a sender ({message = text,
// server = true}); a caller that wants that line in the chat feed as before
// shows it so. Joins and leaves are for dropping: the player list is what
// tells Tidewatch who is online.
//
// All functions are pure and may be called from any thread at once.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ark/console.h"

namespace tw::ark {

// A console command an admin ran, as the game reports it in the chat.
struct AdminCommand {
  std::string command;   // The command text as typed, trimmed ("SetTimeOfDay 12:00").
  std::string admin;     // The admin's name (PlayerName); empty when not given.
  std::string ark_id;    // The admin's ARK player number (ARKID), digits; empty when not given.
  std::string admin_id;  // The admin's Steam or EOS id in its stored form; empty when not given
                         // or not a valid id.

  friend bool operator==(const AdminCommand&, const AdminCommand&) = default;
};

// One line of a tribe's log: tames, kills, deaths, members joining or leaving.
struct TribeLog {
  std::string tribe;     // The tribe's name.
  std::string tribe_id;  // The tribe's number, digits.
  std::string text;      // The rest, with the game's "Day N, HH:MM:SS: " in front.

  friend bool operator==(const TribeLog&, const TribeLog&) = default;
};

// A player coming or going, to be dropped.
struct JoinLeave {
  std::string name;  // Cut by CutPlayerName.
  bool joined = false;

  friend bool operator==(const JoinLeave&, const JoinLeave&) = default;
};

// A line of no form Tidewatch knows.
struct OtherLine {
  std::string text;

  friend bool operator==(const OtherLine&, const OtherLine&) = default;
};

using ChatEntry = std::variant<ChatLine, AdminCommand, TribeLog, JoinLeave, OtherLine>;

// What one line of a "GetChat" reply is (see above); nullopt when nothing is
// left of it after its decoration, or when it begins with the no-response
// text. `line` is one line without its line feed; a CR at its end is removed
// with the other blanks.
std::optional<ChatEntry> ClassifyChatLine(std::string_view line);

// The classified lines of a whole "GetChat" reply, in reply order, split at
// line feeds, skipping the lines ClassifyChatLine gives nothing for.
std::vector<ChatEntry> ClassifyChat(std::string_view reply);

}  // namespace tw::ark
