#pragma once

// Whole-file writes that never leave a half-written target: the bytes go to
// the target's name with ".tmp" appended (mode 0600, also when a stale one
// existed), the file is fsynced, renamed over the target, and the directory
// is fsynced. On failure the temporary file is removed and the old target
// stays whole. Errors read like "open PATH.tmp: permission denied"; a file or
// directory that does not exist gives a Status with IsNotFound(). A symbolic
// link at the target's path stays a link: the write goes to the file it
// leads to, and the replace happens in that file's folder.
//
// Plain functions without shared state; any thread may call them, though two
// concurrent writes of the same path race for the one temporary file.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw {

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Reads the whole file. A missing file gives a Status with IsNotFound().
Result<std::string> ReadFile(const std::filesystem::path& path);

// Reads the whole of a file that other programs may put anything at, such as
// the configuration file: only a regular file of at most `max_bytes` is
// read, and nothing at the path is waited on (a FIFO, a device). Anything
// else gives "open PATH: not a regular file" or "read PATH: larger than N
// bytes"; a missing file gives a Status with IsNotFound().
Result<std::string> ReadRegularFile(const std::filesystem::path& path, size_t max_bytes);

// Where a write of `path` goes: `path` itself, or, when it is a symbolic link,
// the file the chain of links leads to (which need not exist yet).
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// Creates the directory and its parents with mode 0755 where missing.
Status MakeDirs(const std::filesystem::path& dir);

}  // namespace tw
