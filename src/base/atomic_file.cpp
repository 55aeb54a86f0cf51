#include "base/atomic_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/append_file.h"
#include "base/errno_text.h"
#include "base/platform/file.h"

namespace tw {
namespace {

// "OP PATH: reason", with kNotFound for a missing file.
Status osError(std::string_view op, const std::filesystem::path& path, int err) {
  Status::Code code = err == ENOENT ? Status::Code::kNotFound : Status::Code::kError;
  return Status(code, fmt::format("{} {}: {}", op, path.string(), ErrnoText(err)));
}

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  // Closes now and reports the outcome; the destructor then does nothing.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// The most links FollowLinks follows, as the kernel's limit for a path.
constexpr int kMaxLinkHops = 40;

// The read size of ReadFile and ReadRegularFile.
constexpr size_t kReadChunk = 64 * 1024;

// Fills the opened temporary file, makes it durable and closes it.
Status fillTemp(Fd& fd, const std::filesystem::path& tmp, std::string_view bytes) {
  if (const WriteOutcome out = WriteAll(fd.get(), bytes); out.err != 0) {
    return osError("write", tmp, out.err);
  }
  if (int err = platform::SyncDescriptor(fd.get()); err != 0) return osError("sync", tmp, err);
  if (fd.Close() != 0) return osError("close", tmp, errno);
  return Status();
}

}  // namespace

Status WriteFileAtomic(const std::filesystem::path& link, std::string_view bytes) {
  const std::filesystem::path path = FollowLinks(link);
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  Fd fd(platform::OpenTruncate(tmp));
  if (fd.get() < 0) return osError("open", tmp, errno);
  Status st = fillTemp(fd, tmp, bytes);
  if (int err = st.ok() ? platform::MoveFileOver(tmp, path) : 0; err != 0) {
    st = Errorf("rename {} {}: {}", tmp.string(), path.string(), ErrnoText(err));
  }
  if (!st.ok()) {
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return st;
  }
  // Make the rename itself durable. The target is already replaced whole at
  // this point, so a directory that cannot be synced (some file systems
  // refuse) does not turn the write into a failure that callers would take
  // to mean the old contents are still in place.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  platform::SyncFolder(dir);
  return Status();
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd fd(platform::OpenRead(path));
  if (fd.get() < 0) return osError("open", path, errno);
  std::string out;
  std::error_code ec;
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > 0) {
    out.reserve(static_cast<size_t>(size));
  }
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t max_bytes) {
  // The type is looked at first for a clear message (and, on Windows, so that
  // nothing but a file is opened); the open does not wait either, and the
  // bounded read below holds should something else be put at the path in
  // between.
  std::error_code ec;
  const std::filesystem::file_type kind = std::filesystem::status(path, ec).type();
  if (kind != std::filesystem::file_type::regular &&
      kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::none) {
    return Errorf("open {}: not a regular file", path.string());
  }
  Fd fd(platform::OpenReadNoWait(path));
  if (fd.get() < 0) return osError("open", path, errno);
  std::string out;
  std::vector<char> buf(kReadChunk);
  for (;;) {
    // One byte past the limit tells a file of exactly the limit from a longer one.
    const size_t want = std::min(buf.size(), max_bytes + 1 - out.size());
    ssize_t n = ::read(fd.get(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) return out;
    out.append(buf.data(), static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      return Errorf("read {}: larger than {} bytes", path.string(), max_bytes);
    }
  }
}

std::filesystem::path FollowLinks(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  std::error_code ec;
  // A loop of links ends at the hop limit on one of its links.
  for (int hop = 0; hop < kMaxLinkHops && std::filesystem::is_symlink(at, ec); ++hop) {
    const std::filesystem::path next = std::filesystem::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

Status MakeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return Status();
  std::error_code ec;
  if (auto kind = std::filesystem::status(dir, ec).type();
      kind != std::filesystem::file_type::not_found && kind != std::filesystem::file_type::none) {
    if (kind == std::filesystem::file_type::directory) return Status();
    return osError("mkdir", dir, ENOTDIR);
  }
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    TW_RETURN_IF_ERROR(MakeDirs(parent));
  }
  if (int err = platform::MakeFolder(dir); err != 0) {
    // Another process may have made it in the meantime.
    if (err == EEXIST && std::filesystem::is_directory(dir, ec)) return Status();
    return osError("mkdir", dir, err);
  }
  return Status();
}

}  // namespace tw
