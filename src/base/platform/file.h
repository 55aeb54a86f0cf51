#pragma once

// The platform's file calls behind one set of names: opening files the way
// Tidewatch needs them (binary, not inherited by children, readable while
// another process replaces the file), replacing a file by another, making a
// file or folder private to its owner, and syncing. POSIX calls on Linux;
// CreateFileW, MoveFileExW and explicit DACLs on Windows.
//
// File owns an open file and returns its failures as Status values; the
// plain functions keep no shared state, any thread may call them, and they
// return failures as an errno value (or -1 for a descriptor), never throw.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/errno_text.h"
#include "base/status.h"

namespace tw {
struct FileStamp;
}  // namespace tw

namespace tw::platform {

// One open file, owned: closed once, by Close or by the destructor, and
// moved but never copied. Every failure is a Status worded "OP PATH: reason"
// from the errno value (on Windows, the errno value of the Windows error),
// with IsNotFound() for a file or folder that does not exist.
//
// One thread at a time uses a File; the owner serialises its calls.
class File {
 public:
  // Opens for reading; on Windows it first waits (briefly) for a replace of
  // the file under way.
  static Result<File> OpenRead(const std::filesystem::path& path);

  // Opens for reading without waiting on what is at `path`: a FIFO opens at
  // once instead of waiting for a writer (O_NONBLOCK; reads of a regular
  // file are not changed by it). On Windows, where opening waits on nothing
  // of the kind, as OpenRead.
  static Result<File> OpenReadNoWait(const std::filesystem::path& path);

  // Opens for appending, creating the file private to its owner when missing.
  static Result<File> OpenAppend(const std::filesystem::path& path);

  // Opens for writing, truncated, creating it when missing; an existing file
  // is made private to its owner as well.
  static Result<File> OpenTruncate(const std::filesystem::path& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to buf.size() bytes; 0 at the end of the file. Errors read
  // "read PATH: reason".
  Result<size_t> Read(std::span<char> buf);

  // Writes all of `bytes`, going on after an interruption or a short write.
  // Errors read "write PATH: reason".
  Status WriteAll(std::string_view bytes);

  // Makes the written bytes durable. Errors read "sync PATH: reason".
  Status Sync();

  // The bytes in the file now. Errors read "stat PATH: reason".
  Result<int64_t> Size() const;

  // Closes now and reports the outcome ("close PATH: reason"); the destructor
  // then has nothing left to close.
  Status Close();

  const std::filesystem::path& Path() const { return path_; }

  // The C runtime descriptor, for the platform calls that take one (such as
  // IsTerminal); -1 once closed or moved from. It stays owned by the File.
  int Descriptor() const { return fd_; }

 private:
  File(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  // Takes `fd`, just opened as `path`, into a File; when the open failed
  // (fd < 0), its failure from errno instead.
  static Result<File> own(const std::filesystem::path& path, int fd);

  // "OP PATH: reason" for `err`.
  Status failure(std::string_view op, int err) const;

  std::filesystem::path path_;
  int fd_ = -1;
};

// What WriteAll wrote: the bytes that went out, and the errno of the failure
// that stopped it early (0 when every byte went out).
struct WriteOutcome {
  size_t written = 0;
  int err = 0;
};

// The one loop that writes bytes whole to an open C runtime descriptor (a
// File's, a pipe's): normally in one call, writing again after an
// interruption or a short write.
WriteOutcome WriteAll(int fd, std::string_view bytes);

// Makes a rename inside `dir` durable where the platform needs that (POSIX
// folders are synced; Windows writes the move through itself).
void SyncFolder(const std::filesystem::path& dir);

// Moves `from` over `to`, replacing it whole. On Windows the rename has POSIX
// semantics where the file system offers them; elsewhere (and under wine)
// Windows refuses to replace a file that is open, so the replace keeps
// Tidewatch's new reads of `to` waiting meanwhile and retries for a short
// while until the reads under way have ended. Returns 0 or an errno value.
int MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates one folder (mode 0755 on POSIX); returns 0 or an errno value.
int MakeFolder(const std::filesystem::path& dir);

// Restricts a file (0600) or a folder (0700) to its owner: on Windows, a
// protected DACL granting the owner, SYSTEM and Administrators full control.
// Returns 0 or an errno value.
int MakePrivate(const std::filesystem::path& path, bool is_folder);

// Gives the data folder the access Tidewatch keeps it under: on Windows the
// private access list of MakePrivate, applied at every start (on Linux the
// service manager keeps the folder at mode 0700); on POSIX the folder keeps
// the mode it was made with. A file system that keeps no access lists is
// left as it is. Returns 0 or an errno value.
int ProtectDataFolder(const std::filesystem::path& dir);

// Opens for reading and writing, to hold a lock on; creates the file private
// to its owner when missing. Returns -1 with errno set on failure.
int OpenLockFile(const std::filesystem::path& path);

// Takes the exclusive lock of the file open as `fd` without waiting; the lock
// belongs to this descriptor alone (two descriptors of one process exclude
// each other) and ends when it is closed. Returns 0, EWOULDBLOCK while someone
// else holds the lock, or another errno value. On Windows the lock covers a
// byte far past the end of the file, so that readers of the content are not
// locked out.
int TryLockFile(int fd);

// Releases the lock of TryLockFile, if taken, and closes `fd`.
void CloseLockFile(int fd);

// Replaces the whole content of the file open as `fd` by `text`. Returns 0 or
// an errno value.
int RewriteFile(int fd, std::string_view text);

// This process's id.
long CurrentProcessId();

// Reads which file `path` leads to, its size and times into `out`. Returns 0
// or an errno value (ENOENT for a missing file).
int ReadFileStamp(const std::filesystem::path& path, FileStamp& out);

// The parts of File that are the same on every platform.

inline File::File(File&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

inline File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)Close();
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

// A failure to close is not reported here; callers that must know call Close.
inline File::~File() { (void)Close(); }

inline Result<File> File::own(const std::filesystem::path& path, int fd) {
  const int err = errno;
  File file(path, fd);
  if (fd < 0) return file.failure("open", err);
  return file;
}

inline Status File::failure(std::string_view op, int err) const {
  return Status(err == ENOENT ? Status::Code::kNotFound : Status::Code::kError,
                fmt::format("{} {}: {}", op, path_.string(), ErrnoText(err)));
}

}  // namespace tw::platform
