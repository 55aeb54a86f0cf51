#pragma once

// Appending to a log file of the data directory: the file is made with mode
// 0600 when missing, and the bytes are written whole or an error says why.
// WriteAll is the one loop that writes bytes whole to an open descriptor.
//
// Plain functions without shared state; callers that append to one file
// from several threads serialise the calls themselves.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/status.h"

namespace tw {

// Appends `bytes` to the file at `path`. Errors read like
// "write PATH: no space left on device".
Status AppendFile(const std::filesystem::path& path, std::string_view bytes);

// What WriteAll wrote: the bytes that went out, and the errno of the failure
// that stopped it early (0 when every byte went out).
struct WriteOutcome {
  size_t written = 0;
  int err = 0;
};

// Writes all of `bytes` to the open descriptor `fd`, normally in one call,
// writing again after an interruption or a short write.
WriteOutcome WriteAll(int fd, std::string_view bytes);

}  // namespace tw
