#pragma once

// The "-config" option shared by every command that reads the configuration
// file.

#include <string>

#include "base/flags.h"

namespace tw::cli {

// Names the configuration file when set and not empty.
inline constexpr char kConfigEnv[] = "TIDEWATCH_CONFIG";
// The configuration file used when neither the option nor the variable says.
inline constexpr char kDefaultConfigPath[] = "tidewatch.json";

// Adds "-config" (help "path of the configuration file") to `flags`, its
// default taken from TIDEWATCH_CONFIG when that is set and not empty, else
// "tidewatch.json". Returns where the parsed value will be found; it stays
// valid for the life of `flags`.
std::string* ConfigFlag(FlagSet& flags);

}  // namespace tw::cli
