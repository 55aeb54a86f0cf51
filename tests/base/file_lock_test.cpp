#include "base/file_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "base/file_stamp.h"
#include "support/scratch.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::FileMode;
using testing::TempDir;

TEST(FileLockTest, OneHolderAtATime) {
  TempDir dir("tw-lock");
  const auto path = dir.path() / "x.lock";
  auto first = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(FileMode(path), 0600);

  // Another open of the same file, as another process makes it, waits and
  // then gives up.
  auto second = FileLock::Acquire(path, 50ms);
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().IsTimeout());
  EXPECT_EQ(second.error().message(), "lock " + path.string() + ": held by another process");

  // A move hands the lock on; only the end of its last holder frees it.
  FileLock moved = std::move(*first);
  EXPECT_FALSE(FileLock::Acquire(path, 0ms).ok());
  { FileLock gone = std::move(moved); }
  auto third = FileLock::Acquire(path, 0ms);
  EXPECT_TRUE(third.ok());
}

TEST(FileLockTest, AnotherProcessIsKeptOutAndSeesTheOwner) {
  TempDir dir("tw-lock");
  const auto path = dir.path() / "x.lock";
  auto held = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held->WriteOwner().ok());
  EXPECT_EQ(FileLock::Owner(path), std::to_string(::getpid()));

  const pid_t child = ::fork();
  if (child == 0) {
    auto tried = FileLock::Acquire(path, 20ms);
    ::_exit(!tried.ok() && tried.error().IsTimeout() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got the lock";
}

TEST(FileLockTest, Failures) {
  TempDir dir("tw-lock");
  auto missing_dir = FileLock::Acquire(dir.path() / "no" / "x.lock", 0ms);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_FALSE(missing_dir.error().IsTimeout());
  EXPECT_EQ(missing_dir.error().message(),
            "lock " + (dir.path() / "no" / "x.lock").string() + ": no such file or directory");
  EXPECT_EQ(FileLock::Owner(dir.path() / "none"), "");
}

TEST(FileStampTest, TellsVersionsApart) {
  TempDir dir("tw-stamp");
  const auto path = dir.path() / "f";
  auto missing = StampOf(path);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().IsNotFound());

  testing::WriteWhole(path, "one");
  auto first = StampOf(path);
  ASSERT_TRUE(first.ok());
  auto same = StampOf(path);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*first, *same);

  // A replacement by rename is another file, even with the same bytes.
  testing::WriteWhole(dir.path() / "g", "one");
  std::filesystem::rename(dir.path() / "g", path);
  auto replaced = StampOf(path);
  ASSERT_TRUE(replaced.ok());
  EXPECT_NE(*replaced, *first);

  testing::WriteWhole(path, "three");
  auto edited = StampOf(path);
  ASSERT_TRUE(edited.ok());
  EXPECT_NE(*edited, *replaced);
}

}  // namespace
}  // namespace tw
