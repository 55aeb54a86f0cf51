#pragma once

// Runs one command line through the platform's command interpreter
// (/bin/sh -c on POSIX; cmd /C on Windows) with a time limit: the platform
// layer for starting processes.

#include <chrono>
#include <stop_token>
#include <string>

#include "base/status.h"

namespace tw {

struct ProcessOutcome {
  std::string output;  // stdout and stderr together, in the order written
  Status status;       // failure to start, "exit status N", or the time limit
};

// Starts the interpreter in a process group of its own and collects its output.
// When `limit` passes or `stop` is requested, the whole group is killed
// ("signal: killed" for the limit, code kTimeout; kCancelled for a stop).
ProcessOutcome RunCommandLine(const std::string& command_line, std::chrono::nanoseconds limit,
                              std::stop_token stop = {});

}  // namespace tw
