#pragma once

// The programs of the build folder that the cli tests run as child
// processes. TW_BINARY_DIR is set for every test program.

#include <string>
#include <vector>

#include "support/subprocess.h"

namespace tw::testing {

inline const std::string kTidewatch = TW_BINARY_DIR "/tidewatch";

// Runs tidewatch with `args` to its end, without the environment variables
// that would change its defaults (the configuration path and the passwords).
inline ProcessResult RunTidewatch(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.unset_env = {"TIDEWATCH_CONFIG", "TIDEWATCH_RCON_PASSWORD", "TIDEWATCH_PASSWORD"};
  return RunProcess(kTidewatch, args, options);
}

}  // namespace tw::testing
