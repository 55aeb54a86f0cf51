#pragma once

// What tells one version of a file from the next without reading it: which
// file the name leads to, its size and its modification and change times.
// A replacement by rename always shows as another file; an edit in place
// shows in the times and usually the size. Used to notice that another
// process changed a file since this one last read or wrote it.
//
// Plain values and a pure function; any thread may call it.

#include <cstdint>
#include <filesystem>

#include "base/status.h"

namespace tw {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;  // The file's number on its device.
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at `path` as it is now. A missing file gives a
// Status with IsNotFound(); other failures read like "stat PATH: reason".
Result<FileStamp> StampOf(const std::filesystem::path& path);

}  // namespace tw
