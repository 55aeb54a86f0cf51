#pragma once

// The numbers about the Tidewatch process itself that Prometheus users
// expect beside every program's own metrics (the process_ family of the
// client libraries). SampleProcess is the one place that asks the operating
// system; a port to another system gives its own body and leaves out what it
// cannot tell. Any thread may call both functions.

#include <optional>
#include <string>

namespace tw::manager {

struct ProcessSample {
  std::optional<double> resident_bytes;  // Resident memory.
  std::optional<double> cpu_seconds;     // User and system CPU time together.
  std::optional<double> open_fds;        // Open file descriptors.
  double start_time = 0;                 // Start, in seconds since the Unix epoch.
};

// Reads the current numbers: on Linux resident memory from /proc/self/statm,
// the descriptors from /proc/self/fd and CPU time from getrusage. The start
// time is taken once, when the program's static data is set up.
ProcessSample SampleProcess();

// The process_ metrics of `sample` with their HELP and TYPE lines; a number
// the operating system did not give is left out with its lines.
std::string RenderProcess(const ProcessSample& sample);

}  // namespace tw::manager
