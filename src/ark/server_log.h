#pragma once

// The game server's own log, ShooterGame/Saved/Logs/ShooterGame.log under the
// installation folder (kServerLogFile, the same for both ARK games), read line
// by line when Tidewatch knows where a server is installed. Lines end in CR
// LF, and most begin with a stamp "[2026.01.05-10.00.00:001][  0]" (time and
// frame number). ParseLogLine tells the few lines Tidewatch uses from the
// rest:
//
//   "ARK Version: 25.49"                                       LogVersion
//   "LogInit: Command Line: MAP?Option=V?... -option -Option=V" LogCommandLine
//   "Server: "NAME" has successfully started!"                 LogStarted
//   "NAME [UniqueNetId:ID Platform:P] joined this ARK!"        LogJoin
//   "NAME [UniqueNetId:ID Platform:P] left this ARK!"          LogLeave
//   anything else                                              LogOther
//
// each with or without the stamp, and with or without one category word
// ("LogInit: ", any "LogXxx: ") in front of the text.
//
// The reader is the caller's: it splits the file at line feeds, cuts long
// lines to a bound of its own, and hands each line over. ParseLogLine takes
// any bytes (not UTF-8, NULs, megabytes in one line) in time linear in the
// line, and its fields are pieces of the line as they are, so the caller
// cleans them as it cleans any text from a game server before showing it.
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tw::ark {

// The log's path under a server's installation folder, with '/' separators
// (std::filesystem::path takes them on Windows too).
inline constexpr std::string_view kServerLogFile = "ShooterGame/Saved/Logs/ShooterGame.log";

// "ARK Version: 25.49": the game's version.
struct LogVersion {
  std::string version;  // "25.49"; the first word after the colon.

  friend bool operator==(const LogVersion&, const LogVersion&) = default;
};

// The server's command line, "TheIsland_WP?listen?SessionName="My Server"?Port=7777?MaxPlayers=70
// -server -log". Options are read wherever they stand: in the ?-separated
// first word or as dash options ("-MaxPlayers=70"), the last one given winning,
// their names in any ASCII case. A value may be quoted ("My Server", with
// blanks and '?' inside); the quotes are removed.
struct LogCommandLine {
  std::string map;                 // The first ?-separated word ("TheIsland_WP"); empty when the
                                   // command line begins with a dash option.
  std::string session_name;        // SessionName's value; empty when not given.
  std::optional<int> max_players;  // MaxPlayers, when given as a number from 0 to 2^31-1.

  friend bool operator==(const LogCommandLine&, const LogCommandLine&) = default;
};

// `Server: "NAME" has successfully started!`: the server is ready for players.
struct LogStarted {
  std::string name;  // The session name between the quotes.

  friend bool operator==(const LogStarted&, const LogStarted&) = default;
};

// A player who joined ("... joined this ARK!") or left ("... left this ARK!").
struct LogPlayer {
  std::string name;       // Trimmed and cut by CutPlayerName (console.h).
  std::string player_id;  // The UniqueNetId: an EOS id (lowered) or a Steam ID.
  std::string platform;   // As written: "Steam", "PS5", "Xbox", "WinGDK", "None" and others.

  friend bool operator==(const LogPlayer&, const LogPlayer&) = default;
};
struct LogJoin : LogPlayer {};
struct LogLeave : LogPlayer {};

// Any other line.
struct LogOther {
  friend bool operator==(const LogOther&, const LogOther&) = default;
};

using LogLine = std::variant<LogOther, LogVersion, LogCommandLine, LogStarted, LogJoin, LogLeave>;

// What one line of the log says. `line` is without its line feed; a CR left at
// its end is ignored.
LogLine ParseLogLine(std::string_view line);

}  // namespace tw::ark
