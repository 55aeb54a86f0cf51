#pragma once

// The event log on disk: events.jsonl in the data directory, one event a
// line as its JSON record (the id its first key), and events.jsonl.1, the
// generation before it. Reading back keeps the newest events of the current
// log and numbers on past every id of both files, lines passed over for their
// length included; appending rotates the log into events.jsonl.1 once it
// passes kLogRotateBytes.
//
// The hub owns the one event log and calls it under its own lock; the log
// itself is not thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/platform/file.h"
#include "base/status.h"
#include "manager/event.h"

namespace tw::manager {

// The event log is rotated once it holds more than this many bytes.
inline constexpr int64_t kLogRotateBytes = 20 * 1024 * 1024;
// Read-back passes over a line longer than this and reads on.
inline constexpr size_t kMaxLogLine = 1024 * 1024;

inline constexpr char kLogName[] = "events.jsonl";
inline constexpr char kRotatedLogName[] = "events.jsonl.1";

class EventLog {
 public:
  // The log of the data directory `data_dir`, not yet open.
  explicit EventLog(const std::filesystem::path& data_dir);

  // What reading back found.
  struct Contents {
    std::vector<Event> newest;  // The newest events of the current log, oldest first.
    int64_t last_id = 0;        // The highest id in either file; 0 when none.
  };

  // Reads both files: the newest `keep` events of events.jsonl (lines that
  // are no event, or whose id is below 1, left out) and the highest id of
  // both. A file that is missing or cannot be read holds nothing.
  Contents ReadBack(size_t keep) const;

  // Opens events.jsonl for appending (creating it with mode 0600) and ends a
  // last line that was cut short, so that the next event is a line of its
  // own. Errors read "open PATH: reason" (IsNotFound() when the folder is
  // gone).
  Status Open();

  // Appends `e` as one line and rotates the log once it holds more than
  // kLogRotateBytes. While the log is closed by a reopen after a rotation
  // that failed, each append tries the rotation again first, so that events
  // are written again once the log opens. A failed write is passed over (the
  // event is not written; a line cut short is ended at the next open).
  // Returns the failure of opening the log again after a rotation, each time
  // it fails.
  Status Append(const Event& e);

  // Closes the log file. The hub appends nothing after it (an append would
  // take the closed log for one whose reopen failed, and rotate it).
  void Close();

 private:
  // Moves the log to rotated_path_ and opens a new one; returns the error of
  // the reopen. A log that cannot be moved aside is opened again as it is.
  Status rotate();

  std::filesystem::path path_;
  std::filesystem::path rotated_path_;
  std::optional<platform::File> file_;  // The open log, if any.
  int64_t size_ = 0;                    // Bytes in the current log file.
  // The last rotation could not move the log aside; logged once.
  bool move_failed_ = false;
};

}  // namespace tw::manager
