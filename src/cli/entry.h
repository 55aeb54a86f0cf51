#pragma once

// The program's entry: picks the command named by the first word, prints the
// usage text and the version, and hands every other word to the command.
// Runs on the main thread only.

#include <string_view>

#include "cli/command.h"

namespace tw::cli {

// Printed unchanged for "help" and when the command word is missing or
// unknown. Arguments start at column 20, descriptions at column 54.
inline constexpr std::string_view kUsage =
    "tidewatch manages ARK: Survival Evolved servers over RCON.\n"
    "\n"
    "  tidewatch serve   [-config tidewatch.json]          "
    "run the dashboard and watch the servers\n"
    "  tidewatch user    [-config ...] NAME [ROLE]         "
    "add a user or change a password (ROLE: viewer, moderator, admin)\n"
    "  tidewatch token   [-config ...] NAME [ROLE]         "
    "create an API token (shown once)\n"
    "  tidewatch rcon    -addr HOST:PORT -password PW [COMMAND...]\n"
    "                                                      "
    "run one console command, or open a prompt\n"
    "  tidewatch version\n"
    "\n"
    "The password for \"user\" is read from TIDEWATCH_PASSWORD or, failing that, from a line on "
    "stdin.\n"
    "The configuration path can also be set with TIDEWATCH_CONFIG.\n";

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the program with the words after its name and returns the exit
// status: 2 with the usage text on `io.err` when no command word is given or
// it names no command, otherwise what the command returns.
int Entry(Args args, Io& io);

}  // namespace tw::cli
