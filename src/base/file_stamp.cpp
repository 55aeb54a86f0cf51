/*
 * Asks the platform layer for a file's stamp and turns its errno result into a Status that keeps a
 * missing file apart from other failures.
 */
#include "base/file_stamp.h"

#include <cerrno>

#include "base/errno_text.h"
#include "base/platform/file.h"

namespace tw {

Result<FileStamp> StampOf(const std::filesystem::path& path) {
  FileStamp stamp;
  if (const int err = platform::ReadFileStamp(path, stamp); err != 0) {
    const Status::Code code = err == ENOENT ? Status::Code::kNotFound : Status::Code::kError;
    return Status(code, fmt::format("stat {}: {}", path.string(), ErrnoText(err)));
  }
  return stamp;
}

}  // namespace tw
