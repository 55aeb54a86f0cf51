/*
 * Appends in one open, write and close; a close error is reported only when the write itself
 * succeeded.
 */
#include "base/append_file.h"

#include "base/platform/file.h"

namespace tw {

Status AppendFile(const std::filesystem::path& path, std::string_view bytes) {
  Result<platform::File> file = platform::File::OpenAppend(path);
  if (!file) return file.error();
  Status st = file->WriteAll(bytes);
  if (Status closed = file->Close(); st.ok()) st = std::move(closed);
  return st;
}

}  // namespace tw
