#include "base/platform/process_usage.h"

#include <windows.h>
#include <psapi.h>

#include <cstdint>

namespace tw::platform {
namespace {

// FILETIME durations count 100 ns steps.
constexpr double kCpuTicksPerSecond = 1e7;

double seconds(const FILETIME& t) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<double>(ticks) / kCpuTicksPerSecond;
}

}  // namespace

std::optional<double> ResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return {};
  return static_cast<double>(counters.WorkingSetSize);
}

// A live process holds at least its standard handles: a count of 0 (what
// wine answers) says Windows did not tell.
std::optional<double> OpenDescriptors() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return {};
  return static_cast<double>(count);
}

std::optional<double> CpuSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
  return seconds(kernel) + seconds(user);
}

}  // namespace tw::platform
