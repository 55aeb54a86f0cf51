#pragma once

// The `serve` command: the long-running service. It loads the configuration,
// makes the first administrator on a first run, starts the fleet manager and
// serves the dashboard until the first interrupt or terminate signal, then
// stops both in order: the HTTP server with a grace for running requests,
// then the manager. RunServe is declared in cli/commands.h.
//
// `serve [-config PATH] [-listen HOST:PORT]`. The -listen override applies to
// this run only; the file keeps its own address.
//
// The command's thread only starts things and waits. One more thread watches
// for the two signals from the start of the manager until the stop is
// complete: the first signal fires the service's cancellation, later ones are
// caught and ignored so that they cannot cut the stop short.

#include <chrono>
#include <string_view>

#include "cli/commands.h"

namespace tw::cli {

// The grace the HTTP server gives running requests at the stop.
inline constexpr std::chrono::seconds kShutdownGrace{5};

// The log line of a first run when standard error is a terminal: the
// generated password and the configuration path. It is the only place the
// password is ever shown.
inline constexpr char kFirstRunLine[] =
    "first run: created user \"admin\" with password {}  (change it in Settings \u2192 Users; "
    "written to {})";
// The log line of a first run otherwise (standard error goes to a pipe, a
// file or the journal, which keep what they get): the password is in
// the file named, DATA_DIR/first-admin-password, and not in the log.
inline constexpr char kFirstRunFileLine[] =
    "first run: created user \"admin\"; its password is in {} (change it in Settings \u2192 "
    "Users)";

// The lock file in the data directory that one serve holds for its whole
// run, with its process id inside; the refusal of a second serve.
inline constexpr char kDataDirLockFile[] = "serve.lock";
inline constexpr char kDataDirInUse[] =
    "data directory {} is in use by another tidewatch serve (pid {})";
// The log line once serving has been started: the version, the number of
// configured servers and the listen address.
inline constexpr char kStartLine[] = "tidewatch {} watching {} server(s); dashboard on http://{}";
inline constexpr char kNotLoopbackNote[] =
    "note: the dashboard is not on a loopback address; put it behind HTTPS (a reverse proxy) and "
    "set cookie_secure";
// The log line once an orderly stop is complete.
inline constexpr char kStoppedLine[] = "stopped";

// Whether the listen address is one that only this machine can reach: it
// begins with "127.", "localhost" or "[::1]". An empty host (":8480") and
// 0.0.0.0 listen on every address and are not.
bool OnLoopback(std::string_view listen);

}  // namespace tw::cli
