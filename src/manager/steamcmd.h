#pragma once

// The newest build of a Steam app, as steamcmd tells it: Tidewatch runs
// `steamcmd +login anonymous +app_info_update 1 +app_info_print APPID +quit`
// through the platform's command interpreter with a time limit, finds the
// app's KeyValues block in the output (after steamcmd's own log lines), and
// reads depots → branches → public → buildid from it. The game servers'
// own builds come from their app manifests (ark/steam_manifest.h).
//
// The program is a setting (a path or a name found on the PATH); it is
// passed to the interpreter as one quoted word, so whatever the path holds
// never becomes shell syntax.
//
// Thread-safe: each call runs its own steamcmd and shares nothing. A call
// blocks for as long as steamcmd runs, at most its limit; a stop ends it at
// once.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/status.h"

namespace tw::manager {

// steamcmd updates itself before its first answer, which can take minutes on
// a fresh install; a run longer than this is killed with its children.
inline constexpr std::chrono::minutes kSteamcmdLimit{3};

// The program run when the setting is empty: "steamcmd" ("steamcmd.exe" on
// Windows), looked up on the PATH.
std::string DefaultSteamcmd();

// The command line that prints the app info of `app_id` with `program` (the
// default when empty). Errors: "steamcmd: app id \"X\" is not a number", or
// a program path that the interpreter cannot carry
// (platform/command_words.h).
Result<std::string> SteamcmdAppInfoCommand(const std::string& program, std::string_view app_id);

// The public branch's build id of `app_id` in steamcmd's output. Errors:
// "steamcmd: no app info for APPID in its output", "steamcmd: app info for
// APPID: line N: ..." (N counting the output's lines), "steamcmd: no public
// build of app APPID", "steamcmd: public build id \"X\" of app APPID is not a
// number".
Result<std::string> PublicBuildFromAppInfo(std::string_view output, std::string_view app_id);

// Runs steamcmd (`program`, the default when empty) and returns the public
// build id of `app_id`. Errors besides those above: "steamcmd: program
// \"P\" not found", "steamcmd: no answer within 3m0s" (code kTimeout),
// "steamcmd: exit status N" followed by ": " and steamcmd's last line of
// output when it wrote one, and a stop as "steamcmd: signal: killed" or
// "steamcmd: context canceled" (code kCancelled).
Result<std::string> LatestBuild(const std::string& program, std::string_view app_id,
                                std::stop_token stop = {}, Nanos limit = kSteamcmdLimit);

}  // namespace tw::manager
