#pragma once

// What every command of the program shares: its streams and how its outcome
// becomes an exit status.

#include <istream>
#include <ostream>
#include <span>
#include <string>

#include "base/status.h"

namespace tw::cli {

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Each command takes the words after its name and returns the exit status.
using Args = std::span<const std::string>;

// 0 for ok; otherwise writes "tidewatch: MESSAGE" to err and returns 1.
int ExitWith(Io& io, const Status& status);

}  // namespace tw::cli
