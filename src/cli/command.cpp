/*
 * Turns a command's Status into an exit code, reporting failures on io.err.
 */
#include "cli/command.h"

#include "cli/entry.h"

namespace tw::cli {

int ExitWith(Io& io, const Status& status) {
  if (status.ok()) return kExitOk;
  io.err << "tidewatch: " << status.message() << '\n';
  io.err.flush();
  return kExitFailure;
}

}  // namespace tw::cli
