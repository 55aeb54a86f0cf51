/*
 * Runs a command line and shortens its output; the run's status is passed on unchanged.
 */
#include "manager/start_command.h"

#include <utility>

#include "base/utf8.h"

namespace tw::manager {

ProcessOutcome RunShell(const std::string& command_line, std::stop_token stop, Nanos limit) {
  ProcessOutcome run = RunCommandLine(command_line, limit, std::move(stop));
  // Trimming before the cut keeps leading white space from using up the limit.
  std::string_view output = utf8::TrimSpace(run.output);
  if (output.size() > kMaxStartOutput) output = output.substr(0, kMaxStartOutput);
  return ProcessOutcome{.output = std::string(output), .status = std::move(run.status)};
}

}  // namespace tw::manager
