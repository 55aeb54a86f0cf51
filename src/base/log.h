#pragma once

// The process log: one line per call on standard error, each with a level.
// In a terminal or a file a line is the local date and time, the level and
// the message ("2025/03/01 18:04:05 info message"). When standard error is
// the journal's stream (systemd sets JOURNAL_STREAM to the device and inode
// of the stream it hands over), the line is the level's syslog priority and
// the message ("<6>message"): the journal stamps each line itself.
// Thread-safe; one line per call.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/time_text.h"

namespace tw {

enum class LogLevel { kError, kWarn, kInfo };

void LogLine(LogLevel level, std::string_view message);

template <typename... Args>
void Logf(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
  LogLine(level, fmt::format(format, std::forward<Args>(args)...));
}

// The line LogLine writes, line feed included: journald's form when
// `journal`, otherwise the stamp of `now`, the level and the message.
std::string FormatLogLine(LogLevel level, std::string_view message, bool journal, WallTime now);

// Whether JOURNAL_STREAM names the stream that standard error is now, as
// "DEVICE:INODE" in decimal. LogLine asks once, at its first line.
bool StderrIsJournal();

}  // namespace tw
