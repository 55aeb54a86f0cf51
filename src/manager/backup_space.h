#pragma once

// The free-space check before a save backup: a new archive is about the size
// of the last one, and the disk must keep room besides, so Tidewatch refuses
// to start a backup when the backup folder's disk has less free space than
// twice the last archive's size. A full disk would otherwise fail the write
// half-way, or worse, starve the game server writing its own saves there.
//
// Plain function; any thread may call it.

#include <cstdint>
#include <filesystem>

#include "base/status.h"

namespace tw::manager {

// How many times the last archive's size must be free.
inline constexpr uint64_t kBackupSpaceFactor = 2;

// Ok when the disk holding `dir` has at least kBackupSpaceFactor times
// `last_archive_bytes` available (always, when no archive was made yet: 0).
// Fails with "backup folder DIR: N MB free, need M MB (twice the last
// backup)", "backup folder DIR: not a folder" or "backup folder DIR: free
// space unknown: REASON".
Status CheckBackupSpace(const std::filesystem::path& dir, uint64_t last_archive_bytes);

}  // namespace tw::manager
