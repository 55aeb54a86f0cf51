#pragma once

// Runs one command line through the platform's command interpreter
// (/bin/sh -c on POSIX; cmd /C on Windows) with a time limit: the platform
// layer for starting processes, used for a game server's start command.
//
// Thread-safe: each call owns its child and its pipe, and shares nothing.

#include <chrono>
#include <stop_token>
#include <string>

#include "base/status.h"

namespace tw {

struct ProcessOutcome {
  // stdout and stderr together, in the order written; at most 1 MiB is kept.
  std::string output;
  // ok, a failure to start ("fork/exec /bin/sh: ..."), "exit status N",
  // "signal: terminated" and the like, or the kill described below.
  Status status;
};

// Starts the interpreter in a process group of its own, with stdin from
// /dev/null, and collects its output until it exits and its output ends.
// When `limit` (zero or less: none) passes or `stop` is requested first, the
// whole group is killed: "signal: killed" with code kTimeout for the limit,
// kCancelled for the stop. A stop requested before the call starts nothing
// ("context canceled", kCancelled).
//
// Programs that the command leaves running in the background are not waited
// for and not killed: once the interpreter has exited, output is read for at
// most one more second, then the call returns with the interpreter's status.
ProcessOutcome RunCommandLine(const std::string& command_line, std::chrono::nanoseconds limit,
                              std::stop_token stop = {});

}  // namespace tw
