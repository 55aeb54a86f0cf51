#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/platform/console_stop.h"
#include "base/platform/file_limit.h"
#include "base/platform/std_streams.h"

namespace tw::platform {

void ForwardConsoleStops() {}

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnblockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void UseByteExactOutput() {}

void RaiseOpenFileLimit(uint64_t want) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t goal = static_cast<rlim_t>(want);
  if (lim.rlim_cur >= goal) return;
  // Only the soft limit moves, capped at the hard one: 65536 wanted under a hard limit of 4096
  // gives 4096.
  lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? goal : std::min(goal, lim.rlim_max);
  setrlimit(RLIMIT_NOFILE, &lim);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> StandardErrorIdentity() {
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

}  // namespace tw::platform
