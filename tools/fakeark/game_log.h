#pragma once

// The game's own log in its installation folder,
// ShooterGame/Saved/Logs/ShooterGame.log, written as the dedicated server
// writes it: lines end in CRLF, every line after the first begins with the
// engine's stamp "[2026.01.05-10.00.00:001][  0]" (UTC, milliseconds, and
// the frame number mod 1000, right-aligned in three places). Each start
// moves the log before it aside, to
// ShooterGame-backup-<YYYY.MM.DD-HH.MM.SS>.log (the moment of the move; "-2",
// "-3", ... appended when that name is taken), and begins a new one. Every
// write opens, appends and closes the file, so a reader tailing it sees each
// line as soon as it is written. Internal to tools/fakeark.
//
// Not thread-safe: a Server::Impl owns one and touches it only under its
// log_mu_.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "fakeark/fakeark.h"

namespace tw::fakeark {

// What the opening lines of a log tell.
struct LogStart {
  std::string map;
  std::string session_name;
  int max_players = 0;
  std::string version;
};

// The UTC calendar fields of a moment, to the millisecond.
struct CalendarTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};
CalendarTime CalendarOf(WallTime t);

// "[2026.01.05-10.00.00:001][  0]": the engine's stamp of one log line.
std::string EngineStamp(WallTime t, int frame);

// The texts of the log lines for one player joining and leaving, and for the
// server that is ready for players.
std::string JoinedText(const OnlinePlayer& p);
std::string LeftText(const OnlinePlayer& p);
std::string StartedText(std::string_view session_name);

class GameLog {
 public:
  // With an empty `install_dir` there is no log and every call does nothing.
  GameLog(const std::filesystem::path& install_dir, const Clock& clock);

  // The log's path; empty without an installation folder.
  const std::filesystem::path& Path() const { return path_; }

  // Makes the log's folder, moves an existing log aside and writes the
  // opening lines: "Log file open, MM/DD/YY HH:MM:SS", the command line and
  // the version.
  Status Begin(const LogStart& start);
  // Stamped lines, CRLF-terminated, written in one append.
  Status Lines(const std::vector<std::string>& texts);
  // Bytes as they are (no stamp, no line end).
  Status Raw(std::string_view bytes);

 private:
  std::string stamp(int frame) const;
  Status moveAside();

  const std::filesystem::path path_;
  const Clock& clock_;
  int frame_ = 0;
};

}  // namespace tw::fakeark
