#pragma once

// What the operating system tells about this process's own use of memory,
// processor time and open handles, for the process_ metrics. Each number is
// empty where the platform cannot give it: on Linux resident memory comes
// from /proc/self/statm, open descriptors from /proc/self/fd and CPU time
// from getrusage; on Windows from GetProcessMemoryInfo, GetProcessHandleCount
// (every kernel handle, files and sockets included) and GetProcessTimes.
//
// Plain functions without shared state; any thread may call them.

#include <optional>

namespace tw::platform {

std::optional<double> ResidentBytes();
std::optional<double> CpuSeconds();
std::optional<double> OpenDescriptors();

}  // namespace tw::platform
