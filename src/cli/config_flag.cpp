/*
 * Settles the default before parsing, so the option beats the environment variable, which beats
 * the built-in path.
 */
#include "cli/config_flag.h"

#include "base/platform/environment.h"

namespace tw::cli {

std::string* ConfigFlag(FlagSet& flags) {
  std::string def = platform::GetEnv(kConfigEnv).value_or("");
  if (def.empty()) def = kDefaultConfigPath;
  return flags.String("config", def, "path of the configuration file");
}

}  // namespace tw::cli
