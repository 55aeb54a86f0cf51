#include "base/platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/file_stamp.h"

namespace tw::platform {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kFolderMode = 0755;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

// Opens `path` with `flags`, never inherited by children, creating the file
// private to its owner where `flags` ask for that.
int openDescriptor(const std::filesystem::path& path, int flags) {
  return ::open(path.c_str(), flags | O_CLOEXEC, kFileMode);
}

}  // namespace

Result<File> File::OpenRead(const std::filesystem::path& path) {
  return own(path, openDescriptor(path, O_RDONLY));
}

Result<File> File::OpenReadNoWait(const std::filesystem::path& path) {
  return own(path, openDescriptor(path, O_RDONLY | O_NONBLOCK));
}

Result<File> File::OpenAppend(const std::filesystem::path& path) {
  return own(path, openDescriptor(path, O_WRONLY | O_APPEND | O_CREAT));
}

Result<File> File::OpenTruncate(const std::filesystem::path& path) {
  Result<File> file = own(path, openDescriptor(path, O_WRONLY | O_CREAT | O_TRUNC));
  // A file left over from an earlier run keeps its old mode through O_CREAT.
  if (file && ::fchmod(file->fd_, kFileMode) != 0) return file->failure("open", errno);
  return file;
}

Result<size_t> File::Read(std::span<char> buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return failure("read", errno);
  }
}

Status File::WriteAll(std::string_view bytes) {
  const WriteOutcome out = platform::WriteAll(fd_, bytes);
  return out.err == 0 ? Status() : failure("write", out.err);
}

Status File::Sync() { return ::fsync(fd_) == 0 ? Status() : failure("sync", errno); }

Result<int64_t> File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return failure("stat", errno);
  return static_cast<int64_t>(st.st_size);
}

Status File::Close() {
  if (fd_ < 0) return Status();
  const int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? Status() : failure("close", errno);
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
    out.written += static_cast<size_t>(n);
  }
  return out;
}

void SyncFolder(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MakeFolder(const std::filesystem::path& dir) {
  return ::mkdir(dir.c_str(), kFolderMode) == 0 ? 0 : errno;
}

int MakePrivate(const std::filesystem::path& path, bool is_folder) {
  return ::chmod(path.c_str(), is_folder ? kPrivateFolderMode : kFileMode) == 0 ? 0 : errno;
}

// Folders are made 0755, as everywhere; a service manager that wants the
// data folder closed (systemd's StateDirectory) sets its mode itself.
int ProtectDataFolder(const std::filesystem::path&) { return 0; }

int OpenLockFile(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
}

// flock, not fcntl locks: an fcntl lock belongs to the process and ends when
// any descriptor of the file in the process is closed, and two threads of
// one process would not exclude each other.
int TryLockFile(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
  }
}

// Closing the only descriptor of the open file ends its lock.
void CloseLockFile(int fd) { ::close(fd); }

int RewriteFile(int fd, std::string_view text) {
  if (::ftruncate(fd, 0) != 0) return errno;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

long CurrentProcessId() { return static_cast<long>(::getpid()); }

int ReadFileStamp(const std::filesystem::path& path, FileStamp& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  out = FileStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                  .file = static_cast<std::uint64_t>(st.st_ino),
                  .size = static_cast<std::int64_t>(st.st_size),
                  .modified_ns = nanos(st.st_mtim),
                  .changed_ns = nanos(st.st_ctim)};
  return 0;
}

}  // namespace tw::platform
