/*
 * Refuses a backup when the folder's disk has too little room, judged by the size of the previous
 * archive.
 */
#include "manager/backup_space.h"

#include <fmt/format.h>

#include <system_error>

#include "base/errno_text.h"

namespace tw::manager {
namespace {

constexpr uint64_t kBytesPerMB = 1000 * 1000;

// Whole megabytes, rounded up, so that "need" is never shown below "free"
// for a refusal.
uint64_t megabytesUp(uint64_t bytes) { return (bytes + kBytesPerMB - 1) / kBytesPerMB; }

}  // namespace

Status CheckBackupSpace(const std::filesystem::path& dir, uint64_t last_archive_bytes) {
  // With no earlier archive there is nothing to estimate from, so the folder isn't even looked at.
  if (last_archive_bytes == 0) return Status();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) {
    return Errorf("backup folder {}: not a folder", dir.string());
  }
  const std::filesystem::space_info space = std::filesystem::space(dir, ec);
  if (ec) {
    return Errorf("backup folder {}: free space unknown: {}", dir.string(),
                  LowerFirst(ec.message()));
  }
  const uint64_t need = kBackupSpaceFactor * last_archive_bytes;
  if (space.available >= need) return Status();
  // Free space is rounded down and need up: for a last archive of 1234567 bytes, need is 2469134,
  // shown as 3 MB, and 2469133 free shows as 2 MB.
  return Errorf("backup folder {}: {} MB free, need {} MB (twice the last backup)", dir.string(),
                space.available / kBytesPerMB, megabytesUp(need));
}

}  // namespace tw::manager
