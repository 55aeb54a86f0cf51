#include "base/append_file.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/platform/file.h"

namespace tw {
namespace {

Status errnoStatus(std::string_view op, const std::filesystem::path& path, int err) {
  return Status(err == ENOENT ? Status::Code::kNotFound : Status::Code::kError,
                fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)));
}

}  // namespace

Status AppendFile(const std::filesystem::path& path, std::string_view bytes) {
  int fd = platform::OpenAppend(path);
  if (fd < 0) return errnoStatus("open", path, errno);
  Status st;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      st = errnoStatus("write", path, errno);
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0 && st.ok()) st = errnoStatus("close", path, errno);
  return st;
}

}  // namespace tw
