#pragma once

// Asks a child process started by Subprocess to stop the way an operator
// would: on POSIX with SIGINT (Ctrl-C) or SIGTERM (a service manager's
// stop); on Windows with a Ctrl-Break console event sent to the child's
// process group (Subprocess starts every child in a group of its own, where
// Windows delivers Ctrl-Break but no Ctrl-C). A program that forwards the
// console's stop events (base/platform/console_stop.h) sees it as SIGINT.
//
// Plain function; any thread may call it.

#include <sys/types.h>

namespace tw::testing {

enum class StopRequest {
  kInterrupt,  // Ctrl-C at a terminal.
  kTerminate,  // A stop from outside, as `kill` or a service manager sends.
};

// False when the request could not be delivered.
bool RequestStop(pid_t pid, StopRequest request);

}  // namespace tw::testing
