#pragma once

// The platform's file calls behind one set of names: opening descriptors the
// way Tidewatch needs them (binary, not inherited by children, readable while
// another process replaces the file), replacing a file by another, making a
// file or folder private to its owner, and syncing. POSIX calls on Linux;
// CreateFileW, MoveFileExW and explicit DACLs on Windows.
//
// Plain functions without shared state; any thread may call them. Failures
// return -1 (descriptors) or an errno value, never throw.

#include <filesystem>
#include <string_view>

namespace tw {
struct FileStamp;
}  // namespace tw

namespace tw::platform {

// Opens for reading; on Windows it first waits (briefly) for a replace of the
// file under way. Returns -1 with errno set on failure.
int OpenRead(const std::filesystem::path& path);

// Opens for reading without waiting on what is at `path`: a FIFO opens at
// once instead of waiting for a writer (O_NONBLOCK; reads of a regular file
// are not changed by it). On Windows, where opening waits on nothing of the
// kind, as OpenRead. Returns -1 with errno set on failure.
int OpenReadNoWait(const std::filesystem::path& path);

// Opens for appending, creating the file private to its owner when missing.
int OpenAppend(const std::filesystem::path& path);

// Opens for writing, truncated, creating it when missing; an existing file is
// made private to its owner as well.
int OpenTruncate(const std::filesystem::path& path);

// Makes the written bytes durable; returns 0 or an errno value.
int SyncDescriptor(int fd);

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

}  // namespace tw::platform
