/*
 * Checks that AppendFile creates a missing file for its owner alone, adds to one that exists, and
 * reports a missing parent directory instead of creating it.
 */
#include "base/append_file.h"

#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw {
namespace {

using testing::FileMode;
using testing::ReadWhole;
using testing::TempDir;

TEST(AppendFileTest, MakesThePrivateFileAndAppends) {
  TempDir dir;
  const auto path = dir.path() / "log.jsonl";
  ASSERT_TRUE(AppendFile(path, "one\n").ok());
  // This call finds the file already there and must not truncate it.
  ASSERT_TRUE(AppendFile(path, "two\n").ok());
  EXPECT_EQ(ReadWhole(path), "one\ntwo\n");
  EXPECT_EQ(FileMode(path), 0600u);
}

TEST(AppendFileTest, AMissingDirectoryIsNotFound) {
  TempDir dir;
  const auto path = dir.path() / "gone" / "log.jsonl";
  const Status st = AppendFile(path, "x");
  EXPECT_TRUE(st.IsNotFound());
  EXPECT_EQ(st.message(), "open " + path.string() + ": no such file or directory");
}

}  // namespace
}  // namespace tw
