/*
 * Samples the process's own memory, CPU time, descriptors and start time, and turns the sample
 * into Prometheus text. SampleProcess asks one helper for each changing number, and a helper that
 * cannot read its source returns an empty optional. RenderProcess then drops that metric, so a
 * scrape shows a gap and not a false zero. The start time is fixed during static initialisation
 * and is therefore present in each sample.
 */
#include "manager/metrics_process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace tw::manager {
namespace {

double secondsSinceEpoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Taken while the program starts, before main: close enough to the moment
// the process began, and it needs nothing the service's sandbox may hide.
const double kStartTime = secondsSinceEpoch(std::chrono::system_clock::now());

std::optional<double> residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages_total = 0;
  long long pages_resident = 0;
  // The total comes first in the file and is read just to get past it to the resident count.
  if (!(statm >> pages_total >> pages_resident)) return {};
  // The file counts pages, not bytes: 2560 resident pages of 4096 bytes give 10485760.
  return static_cast<double>(pages_resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

std::optional<double> openFds() {
  std::error_code ec;
  // With the error code passed in, a directory that cannot be opened yields an empty result and
  // not an exception.
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return {};
  // The iterator holds one descriptor of its own while it counts.
  double n = -1;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return {};
    ++n;
  }
  // An empty listing would leave the count at -1, which is reported as 0.
  return n < 0 ? 0 : n;
}

std::optional<double> cpuSeconds() {
  rusage use{};
  if (::getrusage(RUSAGE_SELF, &use) != 0) return {};
  auto seconds = [](const timeval& tv) {
    // The second field counts microseconds, so 2 s and 500000 us become 2.5.
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

}  // namespace

ProcessSample SampleProcess() {
  return ProcessSample{.resident_bytes = residentBytes(),
                       .cpu_seconds = cpuSeconds(),
                       .open_fds = openFds(),
                       .start_time = kStartTime};
}

std::string RenderProcess(const ProcessSample& sample) {
  std::string out;
  auto metric = [&out](const char* name, const char* type, const char* help,
                       std::optional<double> value) {
    if (!value) return;
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n{} {}\n", name, help,
                   name, type, name, *value);
  };
  metric("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
         sample.resident_bytes);
  metric("process_cpu_seconds_total", "counter", "Total user and system CPU time in seconds.",
         sample.cpu_seconds);
  metric("process_open_fds", "gauge", "Number of open file descriptors.", sample.open_fds);
  metric("process_start_time_seconds", "gauge",
         "Start time of the process since the Unix epoch in seconds.", sample.start_time);
  return out;
}

}  // namespace tw::manager
