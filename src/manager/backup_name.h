#pragma once

// The file names of save backups: SERVER-YYYYMMDD-HHMMSS-REASON.tar.zst, the
// time in local time to the second, so that an operator reading a backup
// folder sees when and why each archive was made, and the names sort by time
// within one server. The backup action makes a name with FormatBackupName;
// listing and retention read names back with ParseBackupName and ignore every
// file whose name does not parse.
//
// Pure functions (they read the process's time zone); any thread may call
// them.

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/time_text.h"

namespace tw::manager {

// The reasons Tidewatch makes a backup for. A reason is a short word of
// lowercase letters, with '-' between words; these are the ones in use.
inline constexpr std::string_view kBackupReasonManual = "manual";
inline constexpr std::string_view kBackupReasonRestart = "restart";
inline constexpr std::string_view kBackupReasonStop = "stop";
inline constexpr std::string_view kBackupReasonBeforeRestore = "before-restore";
inline constexpr std::string_view kBackupReasonJob = "job";
inline constexpr std::string_view kBackupReasonCli = "cli";

// The longest reason a name may carry.
inline constexpr size_t kMaxBackupReasonLength = 24;

// The ending of every backup file name.
inline constexpr std::string_view kBackupSuffix = ".tar.zst";

// What a backup file name says.
struct BackupNameParts {
  std::string server;
  WallTime time;  // whole seconds
  std::string reason;

  friend bool operator==(const BackupNameParts&, const BackupNameParts&) = default;
};

// "island-1-20250301-180405-manual.tar.zst" for server "island-1" at
// 18:04:05 local time. Fails with `backup reason "R": use lowercase letters
// and -` or `backup server id "": empty` for a name that would not parse back.
Result<std::string> FormatBackupName(std::string_view server, WallTime time,
                                     std::string_view reason);

// The parts of a file name (no folder) made by FormatBackupName; nullopt for
// any other name. The time is read in the local zone; in the repeated hour
// at the end of summer time the earlier of the two moments is given.
std::optional<BackupNameParts> ParseBackupName(std::string_view file_name);

}  // namespace tw::manager
