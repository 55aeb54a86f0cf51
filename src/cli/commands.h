#pragma once

// The commands the entry dispatches to. Each takes the words after its name,
// parses its own options, and returns the process exit status (0 ok, 1 after a
// failure reported through ExitWith, 2 after a bad option).

#include "cli/command.h"

namespace tw::cli {

// Runs the long-lived service and its dashboard.
int RunServe(Args args, Io& io);
// Adds a dashboard user or changes a user's password.
int RunUser(Args args, Io& io);
// Creates an API token and shows it once.
int RunToken(Args args, Io& io);
// Sends console commands to one game server, once or from a prompt.
int RunRcon(Args args, Io& io);
// Makes serve a Windows service, removes it, or runs as it.
int RunService(Args args, Io& io);
// Checks the hash chain of the audit trail.
int RunAudit(Args args, Io& io);

}  // namespace tw::cli
