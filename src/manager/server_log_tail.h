#pragma once

// The tail of one game server's own log (ark/server_log.h), for a server
// whose installation folder Tidewatch knows: it reads the current file from
// its beginning, follows it as it grows, and finds the new file when the
// game moves the old one aside at a restart (the file at the path is another
// file, or shorter than what was read). What the lines say about the game's
// run is kept as ServerLogFacts; each player's join is handed to the caller.
//
// Lines end in CR LF and may hold any bytes; a line longer than kMaxServerLogLine
// is read as its first kMaxServerLogLine bytes, and the rest up to its line feed
// is skipped without being kept, so no line stops the tail or costs more
// memory than the bound. One Read reads at most kMaxLogRead bytes; a longer
// backlog is read on by the next calls.
//
// Ownership and threads: the Instance of the server owns its tail, and only
// its loop thread calls it (once per poll); it takes no lock.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ark/server_log.h"
#include "base/file_stamp.h"
#include "base/status.h"
#include "base/time_text.h"

namespace tw::manager {

// The longest line kept whole; the rest of a longer one is skipped.
inline constexpr size_t kMaxServerLogLine = 64 * 1024;
// The most bytes of the log one Read takes in.
inline constexpr size_t kMaxLogRead = 16 * 1024 * 1024;
// What Unreal Engine writes as the last line of a log when the game ends in
// order ("Log file closed, 01/05/26 10:00:00").
inline constexpr std::string_view kLogClosedText = "Log file closed";

// What the current log file says about the game's run. Texts are cleaned
// (ark::Clean) and empty when the log has not said them.
struct ServerLogFacts {
  std::string version;                 // "ARK Version: 25.49"
  std::string map;                     // The command line's map.
  std::string session_name;            // The command line's SessionName, else the started line's.
  std::optional<int> max_players;      // The command line's MaxPlayers.
  bool started = false;                // The started line is in the file.
  bool closed = false;                 // The game closed the file when it ended.
  std::optional<WallTime> started_at;  // The stamp of the started line, when it has one.

  // The game runs as far as its log tells: it has started and not closed the file.
  bool Running() const { return started && !closed; }

  friend bool operator==(const ServerLogFacts&, const ServerLogFacts&) = default;
};

class ServerLogTail {
 public:
  // The tail of `log_file` (forms.log_file, '/'-separated) under `install_dir`.
  ServerLogTail(std::filesystem::path install_dir, std::string_view log_file);

  // Reads what the log gained since the last call, or the new file from its
  // beginning, and returns the joins it read, in order. A log that does not
  // exist yet in an existing folder is no failure (nothing to read; the facts
  // are cleared). Fails with "installation folder PATH not found" when the
  // folder is missing, and with "open PATH: ..." or "read PATH: ..." when the
  // log cannot be read; the facts are then cleared, and a later call starts
  // the file again from its beginning.
  Result<std::vector<ark::LogJoin>> Read();

  // What the log said so far about the current run.
  const ServerLogFacts& Facts() const { return facts_; }

  // The path of the log followed.
  const std::filesystem::path& Path() const { return path_; }

 private:
  // Forgets the followed file: the next read starts a file from its beginning.
  void restart();
  // Takes in one chunk of bytes, line by line.
  void take(std::string_view bytes, std::vector<ark::LogJoin>& joins);
  // One whole line (without its line feed; cut to kMaxServerLogLine).
  void line(std::string_view text, std::vector<ark::LogJoin>& joins);

  const std::filesystem::path dir_;
  const std::filesystem::path path_;
  std::optional<FileStamp> followed_;  // The file read so far; none before the first read.
  int64_t offset_ = 0;                 // Bytes of it read.
  std::string partial_;                // The unfinished last line, at most kMaxServerLogLine bytes.
  bool skipping_ = false;              // partial_ is full: the line's rest is dropped.
  ServerLogFacts facts_;
};

}  // namespace tw::manager
