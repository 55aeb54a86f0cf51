#pragma once

// Running Tidewatch as a Windows service: registering it with the service
// control manager, removing it again, and running a body of work under that
// manager, which starts the process, asks it to stop and wants to hear how
// far it has got. POSIX has no such manager (systemd starts `serve` as it
// is), so there every call says that services exist only on Windows.
//
// Install, uninstall and the program path may be called from any thread.
// RunAsService is called once, from the main thread of a process the service
// control manager started; RunningAsService from any thread.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tw::platform {

// Whether this platform has a service manager that Tidewatch registers with.
bool HasServiceManager();

// What a service is registered with.
struct ServiceDefinition {
  std::string name;          // The key the manager and `sc` know it by.
  std::string display_name;  // What the Services window shows.
  std::string description;
  // The words after the program's own path on the service's command line;
  // the program is the running executable, always quoted. Each word is
  // quoted as needed.
  std::vector<std::string> arguments;
};

// Registers the service: started automatically at boot, running as
// LocalSystem, started again 10 seconds, 30 seconds and then a minute after
// it failed (a crash or a stop with an error status), the count of failures
// forgotten after a day. A service of that name already there is "service
// NAME is already installed"; a caller without the right to create services
// is told that an administrator must run the command.
Status InstallService(const ServiceDefinition& definition);

// Stops the service when it runs, waiting a minute at most for it to report
// that it stopped, then deletes it (Windows finishes that once it has
// stopped; the command then says so). A service that is not there is
// "service NAME is not installed".
Status UninstallService(std::string_view name);

// Runs `body` as the service `name` when the service control manager
// started this process, and blocks until the service has stopped. The
// manager is told the service is starting, then running once `body` begins;
// a stop or a shutdown of Windows raises SIGTERM (the same stop as Ctrl-C),
// again every half second until `body` returns, so that a stop that comes
// before `body` watches for it is not lost, and the manager hears that the
// service is stopping; last it is told the service stopped, with `body`'s
// exit status as its exit code when that is not 0. Returns that status; an
// error when the process was not started by the service control manager.
Result<int> RunAsService(std::string_view name, const std::function<int()>& body);

// True from the start of RunAsService on: the process is a service, and a
// user logging off is no reason for it to stop.
bool RunningAsService();

// Makes everything written to standard output and standard error from here
// on, by this process and by the programs it starts, go to the end of
// `file`, created private to its owner when missing. A service has nowhere
// else to write its log.
Status SendOutputTo(const std::filesystem::path& file);

// The full path of the running executable.
Result<std::filesystem::path> ExecutablePath();

}  // namespace tw::platform
