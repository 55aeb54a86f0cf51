#pragma once

// The signal that asks a running Tidewatch to look at its configuration file
// at once: SIGHUP on POSIX. Windows has no such signal; there the file is
// only looked at on the regular poll, and kReloadSignal is 0.

#include <csignal>

namespace tw::platform {

#ifdef SIGHUP
inline constexpr int kReloadSignal = SIGHUP;
#else
inline constexpr int kReloadSignal = 0;
#endif

}  // namespace tw::platform
