#include "base/file_lock.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/file_stamp.h"
#include "base/platform/file.h"
#include "support/scratch.h"
#include "support/subprocess.h"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::FileMode;
using testing::TempDir;

// The other process of AnotherProcessIsKeptOutAndSeesTheOwner: this test
// program started again with kLockChild naming a lock file. It tries the lock
// before any test runs and exits with 0 when it found it held by another.
constexpr const char* kLockChild = "TW_FILE_LOCK_TEST_CHILD";
[[maybe_unused]] const bool kRanAsLockChild = [] {
  const char* path = std::getenv(kLockChild);
  if (path == nullptr) return false;
  auto tried = FileLock::Acquire(path, 20ms);
  std::_Exit(!tried.ok() && tried.error().IsTimeout() ? 0 : 1);
}();

TEST(FileLockTest, OneHolderAtATime) {
  TempDir dir("tw-lock");
  const auto path = dir.path() / "x.lock";
  auto first = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(first.ok()) << first.error().message();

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

TEST(FileLockTest, TheLockFileIsPrivate) {
  TempDir dir("tw-lock");
  const auto path = dir.path() / "x.lock";
  auto lock = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_EQ(FileMode(path), 0600);
}

TEST(FileLockTest, AnotherProcessIsKeptOutAndSeesTheOwner) {
  TempDir dir("tw-lock");
  const auto path = dir.path() / "x.lock";
  auto held = FileLock::Acquire(path, 0ms);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held->WriteOwner().ok());
  EXPECT_EQ(FileLock::Owner(path), std::to_string(platform::CurrentProcessId()));

  testing::ProcessOptions options;
  options.set_env = {{kLockChild, path.string()}};
  auto child = testing::RunProcess(testing::ProgramPath(), {}, options);
  EXPECT_EQ(child.exit_code, 0) << "the child got the lock or failed: " << child.err;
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
