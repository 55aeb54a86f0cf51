#include "base/log.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "base/platform/environment.h"
#include "base/platform/std_streams.h"

namespace tw {
namespace {

// Serialises the lines of all threads, so that each reaches standard error
// whole and in the order the calls took the lock.
Mutex& logMutex() {
  static Mutex mu;
  return mu;
}

std::string_view levelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kInfo:
      break;
  }
  return "info";
}

// The syslog priorities the journal reads from a "<N>" in front of a line.
std::string_view journalPrefix(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "<3>";
    case LogLevel::kWarn:
      return "<4>";
    case LogLevel::kInfo:
      break;
  }
  return "<6>";
}

// Reads a whole decimal number; nothing for any other text.
std::optional<unsigned long long> wholeNumber(std::string_view text) {
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return {};
  return n;
}

}  // namespace

std::string FormatLogLine(LogLevel level, std::string_view message, bool journal, WallTime now) {
  std::string line;
  if (journal) {
    line = journalPrefix(level);
  } else {
    line = FormatLogStamp(now);
    line += ' ';
    line += levelWord(level);
    line += ' ';
  }
  line += message;
  // A message that already ends its line gets no second line feed.
  if (line.back() != '\n') line += '\n';
  return line;
}

bool StderrIsJournal() {
  const std::optional<std::string> env = platform::GetEnv("JOURNAL_STREAM");
  if (!env) return false;
  const std::string_view text(*env);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  auto dev = wholeNumber(text.substr(0, colon));
  auto ino = wholeNumber(text.substr(colon + 1));
  auto identity = platform::StandardErrorIdentity();
  return dev && ino && identity && identity->first == *dev && identity->second == *ino;
}

void LogLine(LogLevel level, std::string_view message) {
  static const bool journal = StderrIsJournal();
  const std::string line = FormatLogLine(
      level, message, journal,
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));

  // Standard error is unbuffered: the line leaves in one write.
  MutexLock lock(logMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tw
