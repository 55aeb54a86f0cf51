#include "base/file_lock.h"

#include <cerrno>
#include <thread>

#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/platform/file.h"
#include "base/utf8.h"

namespace tw {
namespace {

// How often a wait tries the lock again.
constexpr std::chrono::milliseconds kRetry{10};

Status lockError(const std::filesystem::path& path, int err) {
  return Errorf("lock {}: {}", path.string(), ErrnoText(err));
}

}  // namespace

// The lock belongs to the descriptor (flock on POSIX, LockFileEx on
// Windows), so that two threads of one process exclude each other too.
Result<FileLock> FileLock::Acquire(const std::filesystem::path& path,
                                   std::chrono::milliseconds wait) {
  const int fd = platform::OpenLockFile(path);
  if (fd < 0) return lockError(path, errno);
  // From here on the object owns the descriptor, so the error and timeout returns below close it
  // too.
  FileLock lock(path, fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const int err = platform::TryLockFile(fd);
    if (err == 0) return lock;
    if (err != EWOULDBLOCK) return lockError(path, err);
    // Checked after a failed try, and the sleep is not cut short: a wait of 25 ms tries at about
    // 0, 10, 20 and 30 ms.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status(Status::Code::kTimeout,
                    fmt::format("lock {}: held by another process", path.string()));
    }
    std::this_thread::sleep_for(kRetry);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Without this the old descriptor would stay open and its lock held.
    release();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) platform::CloseLockFile(fd_);
  fd_ = -1;
}

Status FileLock::WriteOwner() {
  const std::string text = std::to_string(platform::CurrentProcessId()) + "\n";
  if (const int err = platform::RewriteFile(fd_, text); err != 0) return lockError(path_, err);
  return Status();
}

std::string FileLock::Owner(const std::filesystem::path& path) {
  auto text = ReadFile(path);
  if (!text) return "";
  return std::string(utf8::TrimSpace(*text));
}

}  // namespace tw
