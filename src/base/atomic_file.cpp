#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/append_file.h"
#include "base/errno_text.h"

namespace tw {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0755;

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

// Fills the opened temporary file, makes it durable and closes it.
Status fillTemp(Fd& fd, const std::filesystem::path& tmp, std::string_view bytes) {
  // A file left over from an earlier run keeps its old mode through O_CREAT.
  if (::fchmod(fd.get(), kFileMode) != 0) return osError("chmod", tmp, errno);
  if (const WriteOutcome out = WriteAll(fd.get(), bytes); out.err != 0) {
    return osError("write", tmp, out.err);
  }
  if (::fsync(fd.get()) != 0) return osError("sync", tmp, errno);
  if (fd.Close() != 0) return osError("close", tmp, errno);
  return Status();
}

}  // namespace

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) return osError("open", tmp, errno);
  Status st = fillTemp(fd, tmp, bytes);
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    st = Errorf("rename {} {}: {}", tmp.string(), path.string(), ErrnoText(err));
  }
  if (!st.ok()) {
    ::unlink(tmp.c_str());
    return st;
  }
  // Make the rename itself durable. The target is already replaced whole at
  // this point, so a directory that cannot be synced (some file systems
  // refuse) does not turn the write into a failure that callers would take
  // to mean the old contents are still in place.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd.get() >= 0) ::fsync(dfd.get());
  return Status();
}

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return osError("open", path, errno);
  std::string out;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[64 * 1024];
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

Status MakeDirs(const std::filesystem::path& dir) {
  if (dir.empty()) return Status();
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status();
    return osError("mkdir", dir, ENOTDIR);
  }
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (Status s = MakeDirs(parent); !s.ok()) return s;
  }
  if (::mkdir(dir.c_str(), kDirMode) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status();
    return osError("mkdir", dir, err);
  }
  return Status();
}

}  // namespace tw
