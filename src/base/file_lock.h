#pragma once

// An advisory lock on a file, shared by every Tidewatch process that takes
// it the same way: while one FileLock object holds the lock on a path, no
// other FileLock on that path (in this process or another) can be taken.
// The lock belongs to the open file, so it ends when the object goes or the
// process dies, and a crash never leaves a lock behind; the file itself stays
// (removing it would let two processes lock two different files of one
// name).
//
// Lock a file of its own, never a file that is replaced by rename: the lock
// sits on the file that was open, and a replacement is a different file.
//
// An object belongs to one thread at a time; Acquire may be called from any
// thread. Its waits poll and are bounded by the time given.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw {

class FileLock {
 public:
  // Takes the lock on `path`, creating the file (mode 0600) when missing,
  // and waits at most `wait` while someone else holds it; a wait of zero
  // tries once. A lock still held by another after the wait gives a Status
  // with IsTimeout(); other failures read like "lock PATH: reason".
  static Result<FileLock> Acquire(const std::filesystem::path& path,
                                  std::chrono::milliseconds wait);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Releases the lock.
  ~FileLock();

  // Replaces the locked file's content with this process's id and a line
  // feed, so that whoever finds the lock taken can say who holds it.
  Status WriteOwner();

  // The process id that the holder of the lock on `path` wrote with
  // WriteOwner, or "" when none can be read.
  static std::string Owner(const std::filesystem::path& path);

  const std::filesystem::path& Path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void release();

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace tw
