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

namespace tw::platform {

// Opens for reading. Returns -1 with errno set on failure.
int OpenRead(const std::filesystem::path& path);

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

// Moves `from` over `to`, replacing it whole. On Windows a replace that fails
// because another process holds the target open is retried for a short while.
// Returns 0 or an errno value.
int MoveFileOver(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates one folder (mode 0755 on POSIX); returns 0 or an errno value.
int MakeFolder(const std::filesystem::path& dir);

// Restricts a file (0600) or a folder (0700) to its owner: on Windows, a
// protected DACL granting the owner, SYSTEM and Administrators full control.
// Returns 0 or an errno value.
int MakePrivate(const std::filesystem::path& path, bool is_folder);

}  // namespace tw::platform
