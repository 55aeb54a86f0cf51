#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/utf8.h"

namespace tw {
namespace {

constexpr mode_t kLockFileMode = 0600;
// How often a wait tries the lock again.
constexpr std::chrono::milliseconds kRetry{10};

Status lockError(const std::filesystem::path& path, int err) {
  return Errorf("lock {}: {}", path.string(), ErrnoText(err));
}

}  // namespace

// flock, not fcntl locks: an fcntl lock belongs to the process and ends when
// any descriptor of the file in the process is closed, and two threads of
// one process would not exclude each other.
Result<FileLock> FileLock::Acquire(const std::filesystem::path& path,
                                   std::chrono::milliseconds wait) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kLockFileMode);
  if (fd < 0) return lockError(path, errno);
  FileLock lock(path, fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) return lockError(path, err);
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status(Status::Code::kTimeout,
                    fmt::format("lock {}: held by another process", path.string()));
    }
    std::this_thread::sleep_for(kRetry);
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // Closing the only descriptor of the open file ends its lock.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status FileLock::WriteOwner() {
  const std::string text = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) != 0) return lockError(path_, errno);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done,
                               static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return lockError(path_, errno);
    }
    done += static_cast<size_t>(n);
  }
  return Status();
}

std::string FileLock::Owner(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  if (!text) return "";
  return std::string(utf8::TrimSpace(*text));
}

}  // namespace tw
