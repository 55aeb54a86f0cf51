#pragma once

// The programs of the build folder that the cli tests run as child
// processes. TW_BINARY_DIR is set for every test program.

#include <string>

namespace tw::testing {

inline const std::string kTidewatch = TW_BINARY_DIR "/tidewatch";

}  // namespace tw::testing
