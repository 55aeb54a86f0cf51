#pragma once

// Appending to a log file of the data directory: the file is made with mode
// 0600 when missing, and the bytes are written whole or an error says why.
//
// A plain function without shared state; callers that append to one file
// from several threads serialise the calls themselves.

#include <filesystem>
#include <string_view>

#include "base/status.h"

namespace tw {

// Appends `bytes` to the file at `path`. Errors read like
// "write PATH: no space left on device".
Status AppendFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tw
