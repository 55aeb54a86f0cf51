/*
 * Opens, writes and closes anew on each append, carrying a write's errno back in WriteOutcome
 * until AppendFile turns it into a Status.
 */
#include "base/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/errno_text.h"

namespace tw {
namespace {

constexpr mode_t kFileMode = 0600;

// Since AppendFile opens with O_CREAT, kNotFound from it points to a missing directory rather than
// a missing file.
Status errnoStatus(std::string_view op, const std::filesystem::path& path, int err) {
  return Status(err == ENOENT ? Status::Code::kNotFound : Status::Code::kError,
                fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)));
}

}  // namespace

Status AppendFile(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return errnoStatus("open", path, errno);
  Status st;
  if (const WriteOutcome out = WriteAll(fd, bytes); out.err != 0) {
    st = errnoStatus("write", path, out.err);
  }
  // Closes even after a failed write, but the earlier error is kept because it names the cause.
  if (::close(fd) != 0 && st.ok()) st = errnoStatus("close", path, errno);
  return st;
}

WriteOutcome WriteAll(int fd, std::string_view bytes) {
  WriteOutcome out;
  while (out.written < bytes.size()) {
    const std::string_view rest = bytes.substr(out.written);
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.err = errno;
      break;
    }
    // No progress on a non-empty write: give up rather than spin.
    if (n == 0) {
      out.err = EIO;
      break;
    }
    // After a short write of 3 out of 10 bytes, the next pass sends the remaining 7.
    out.written += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace tw
