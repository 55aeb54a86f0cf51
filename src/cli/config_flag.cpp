/*
 * Works out the default before registering the option, so a value on the command line overrides
 * the environment.
 */
#include "cli/config_flag.h"

#include <cstdlib>

namespace tw::cli {

std::string* ConfigFlag(FlagSet& flags) {
  const char* env = std::getenv(kConfigEnv);
  std::string def = env != nullptr && *env != '\0' ? env : kDefaultConfigPath;
  return flags.String("config", def, "path of the configuration file");
}

}  // namespace tw::cli
