#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/time_text.h"

namespace tw {
namespace {

// Serialises the lines of all threads, so that each reaches standard error
// whole and in the order the calls took the lock.
std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

void LogLine(std::string_view message) {
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now());
  std::string line = FormatLogStamp(now);
  line += ' ';
  line += message;
  // A message that already ends its line gets no second line feed.
  if (line.back() != '\n') line += '\n';

  // Standard error is unbuffered: the line leaves in one write.
  std::lock_guard lock(logMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tw
