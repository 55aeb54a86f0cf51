/*
 * Samples and renders the process's numbers in two separate steps, so rendering depends on nothing
 * but the sample it is given. A reading the platform layer cannot supply travels as an empty
 * optional and ends as a missing metric.
 */
#include "manager/metrics_process.h"

#include <chrono>
#include <iterator>

#include <fmt/format.h>

#include "base/platform/process_usage.h"

namespace tw::manager {
namespace {

double secondsSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Taken while the program starts, before main: close enough to the moment
// the process began, and it needs nothing the service's sandbox may hide.
const double kStartTime = secondsSinceEpoch(std::chrono::system_clock::now());

}  // namespace

ProcessSample SampleProcess() {
  // The platform is asked afresh on each call, one reading after another, so the numbers are close
  // in time but not one atomic snapshot.
  return ProcessSample{.resident_bytes = platform::ResidentBytes(),
                       .cpu_seconds = platform::CpuSeconds(),
                       .open_fds = platform::OpenDescriptors(),
                       .start_time = kStartTime};
}

std::string RenderProcess(const ProcessSample& sample) {
  std::string out;
  auto metric = [&out](const char* name, const char* type, const char* help,
                       std::optional<double> value) {
    // An absent value drops all three lines, while a real 0 is still written.
    if (!value) return;
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n{} {}\n", name, help, name,
                   type, name, *value);
  };
  metric("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
         sample.resident_bytes);
  metric("process_cpu_seconds_total", "counter", "Total user and system CPU time in seconds.",
         sample.cpu_seconds);
  metric("process_open_fds", "gauge", "Number of open file descriptors.", sample.open_fds);
  // start_time is a plain double, so this metric is written for each sample.
  metric("process_start_time_seconds", "gauge",
         "Start time of the process since the Unix epoch in seconds.", sample.start_time);
  return out;
}

}  // namespace tw::manager
