/*
 * Checks that a backup is refused when its folder is missing or has less than twice the last
 * archive's size free.
 */
#include "manager/backup_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace tw::manager {
namespace {

TEST(BackupSpaceTest, NeedsTwiceTheLastArchiveFree) {
  testing::TempDir tmp("tw-space");
  // Zero asks for no space at all.
  EXPECT_TRUE(CheckBackupSpace(tmp.path(), 0).ok());
  EXPECT_TRUE(CheckBackupSpace(tmp.path(), 1000).ok());
  const uint64_t available = std::filesystem::space(tmp.path()).available;
  // Half of what is free, plus one megabyte, is surely too much.
  const uint64_t last = available / 2 + 1'000'000;
  const std::string error = CheckBackupSpace(tmp.path(), last).message();
  // Rounds up to megabytes of 1,000,000 bytes: with 10,000,000 free, last is 6,000,000 and the
  // need 12 MB.
  const std::string need = std::to_string((2 * last + 999'999) / 1'000'000);
  // The free amount may change meanwhile, so it is not compared.
  EXPECT_TRUE(error.starts_with("backup folder " + tmp.path().string() + ": ")) << error;
  EXPECT_TRUE(error.ends_with(" MB free, need " + need + " MB (twice the last backup)")) << error;
}

TEST(BackupSpaceTest, AMissingFolderIsRefused) {
  testing::TempDir tmp("tw-space");
  const std::filesystem::path missing = tmp.path() / "missing";
  EXPECT_EQ(CheckBackupSpace(missing, 1000).message(),
            "backup folder " + missing.string() + ": not a folder");
}

}  // namespace
}  // namespace tw::manager
