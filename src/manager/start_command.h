#pragma once

// Running a game server's start command: the administrator's command line,
// handed to the platform's command interpreter (base/process.h) with a time
// limit, its output kept short enough for an event message.
//
// The command line is a configuration setting that only administrators can
// change, and running it through the shell is the point of the feature;
// nothing that players or other staff send ever becomes part of it.
//
// Thread-safe: each call runs its own process and shares nothing.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/process.h"

namespace tw::manager {

// A start command that runs longer than this is killed with its children.
inline constexpr std::chrono::seconds kStartCommandLimit{60};
// At most this many bytes of the command's output are kept.
inline constexpr size_t kMaxStartOutput = 500;
// The refusal to start a server without a start command.
inline constexpr std::string_view kNoStartCommand = "this server has no start command configured";
// Automatic starts: how long a server must have been offline when its
// auto_start_after setting is 0 or less, the least time between two runs of
// its start command, and the actor of the start.
inline constexpr std::chrono::seconds kAutoStartAfter{120};
inline constexpr std::chrono::seconds kAutoStartSpacing{300};
inline constexpr char kAutoStartActor[] = "auto-start";
// The refusal of a start while the start command runs, or within the boot
// grace after a run that succeeded: kAutoStartSpacing, the minutes a game
// takes to boot while its health still shows it down.
inline constexpr std::string_view kStartUnderWay = "a start is under way";

// Runs `command_line` through the shell and returns its standard output and
// standard error together, trimmed of surrounding white space and cut to
// kMaxStartOutput bytes, with the run's error: a failure to start, a
// non-zero exit status ("exit status 1"), the time limit or `stop`
// ("signal: killed"). The limit is kStartCommandLimit; tests pass a shorter
// one.
ProcessOutcome RunShell(const std::string& command_line, std::stop_token stop = {},
                        Nanos limit = kStartCommandLimit);

}  // namespace tw::manager
