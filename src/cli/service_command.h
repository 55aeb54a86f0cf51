#pragma once

// The `service` command: makes `serve` a Windows service, removes it again,
// and is what the service control manager starts. RunService is declared in
// cli/commands.h.
//
//   service install [-config PATH]   registers the service "tidewatch"
//   service uninstall                stops it when it runs and removes it
//   service run [-config PATH]       the service's own command line
//
// `install` writes the service's command line as this program's full path,
// "service run" and "-config" with the configuration's absolute path. `run`
// is left out of the usage text: the service control manager starts it, and
// started from a console it only says so. It moves into the configuration's
// folder, so that relative paths in the file (data_dir, start commands) mean
// what they mean to a serve started there, sends standard output and error
// to the log file in the data directory, since a service has no console,
// and runs serve with that configuration until the manager stops it.
//
// Where there is no service manager (Linux, where systemd runs serve as it
// is) every form says so and ends with status 2.
//
// Runs on the main thread; `run` runs serve on the thread the service
// control manager gives the service.

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace tw::cli {

// The service as Windows shows it.
inline constexpr char kServiceName[] = "tidewatch";
inline constexpr char kServiceDisplayName[] = "Tidewatch";
inline constexpr char kServiceDescription[] =
    "Watches and manages ARK: Survival Evolved servers over RCON and serves the Tidewatch "
    "dashboard.";

// The log of the service, in the data directory.
inline constexpr char kServiceLogFile[] = "tidewatch.log";

// Printed for "service" alone (to standard error, status 2) and for "service
// help" (to standard output, status 0).
inline constexpr std::string_view kServiceUsage =
    "Usage of service:\n"
    "  tidewatch service install [-config tidewatch.json]   make serve a Windows service that "
    "starts at boot\n"
    "  tidewatch service uninstall                          stop the service and remove it\n";

// The answer of every form where there is no service manager.
inline constexpr std::string_view kServiceOnlyOnWindows =
    "service: only on Windows; on Linux run serve under systemd (see docs/deploy.md)\n";

// The words after the program's path on the service's command line, for the
// configuration at `config_path` (made absolute).
std::vector<std::string> ServiceArguments(const std::string& config_path);

}  // namespace tw::cli
