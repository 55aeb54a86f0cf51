/*
 * Reads the process's own figures from /proc and getrusage afresh on each call, keeping nothing
 * between calls. A source that cannot be opened or read gives an empty optional rather than zero.
 */
#include "base/platform/process_usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tw::platform {

std::optional<double> ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages_total = 0;
  long long pages_resident = 0;
  if (!(statm >> pages_total >> pages_resident)) return {};
  // statm counts pages, not bytes: 2560 resident pages of 4096 bytes give 10485760.
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::optional<double> OpenDescriptors() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return {};
  // The iterator holds one descriptor of its own while it counts.
  double n = -1;
  // With entries 0, 1, 2 and the iterator's own 3, the count runs from -1 to 3.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    ++n;
  }
  return n < 0 ? 0 : n;
}

std::optional<double> CpuSeconds() {
  rusage use{};
  if (::getrusage(RUSAGE_SELF, &use) != 0) return {};
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

}  // namespace tw::platform
