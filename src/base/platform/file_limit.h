#pragma once

// Raises the process's limit of open descriptors to `want` where the
// platform has one (the soft RLIMIT_NOFILE, up to the hard limit, on POSIX;
// Windows sockets have no such limit). Best effort: failures are ignored.
//
// Call from the main thread before opening many sockets.

#include <cstdint>

namespace tw::platform {

void RaiseOpenFileLimit(uint64_t want);

}  // namespace tw::platform
