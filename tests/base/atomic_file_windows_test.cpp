// Whole-file writes on Windows: replacing an existing file (which rename()
// refuses there), replacing while another handle reads the file, and the
// private access list that stands in for mode 0600 / 0700.

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/platform/file.h"
#include "support/access_list.h"
#include "support/scratch.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using testing::CurrentUserSid;
using testing::kAdministratorsSid;
using testing::kSystemSid;
using testing::ReadAccessList;

class AtomicFileWindowsTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_{"tw-atomic"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(AtomicFileWindowsTest, ReplacesAnExistingFileWhole) {
  const fs::path target = dir_ / "players.json";
  const std::string steps[] = {"[\n {}\n]", std::string(100000, 'x'), "[]", "a\nb\n", ""};
  for (const std::string& bytes : steps) {
    ASSERT_TRUE(WriteFileAtomic(target, bytes).ok());
    // Byte for byte: no "\r\n" for "\n".
    EXPECT_EQ(testing::ReadWhole(target), bytes);
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
  }
}

TEST_F(AtomicFileWindowsTest, ReplacesWhileReadersHoldTheFileOpen) {
  const fs::path target = dir_ / "bans.json";
  ASSERT_TRUE(WriteFileAtomic(target, "0").ok());
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      auto r = ReadFile(target);
      // A reader sees one whole version or (between the moves) nothing.
      if (r.ok()) EXPECT_FALSE(r->empty());
    }
  });
  constexpr int kWrites = 300;
  int failed = 0;
  for (int i = 1; i <= kWrites; ++i) {
    if (!WriteFileAtomic(target, std::to_string(i)).ok()) ++failed;
  }
  done = true;
  reader.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(testing::ReadWhole(target), std::to_string(kWrites));
}

TEST_F(AtomicFileWindowsTest, MoveFileOverWaitsForABriefHolder) {
  const fs::path from = dir_ / "events.jsonl";
  const fs::path to = dir_ / "events.1.jsonl";
  testing::WriteWhole(to, "old rotation");
  testing::WriteWhole(from, "current log");
  // Another program holds the target open without sharing delete access (as
  // a virus scanner may) for a moment: the replace is retried until it can.
  HANDLE holder = CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::thread release([holder] {
    Sleep(200);
    CloseHandle(holder);
  });
  EXPECT_EQ(platform::MoveFileOver(from, to), 0);
  release.join();
  EXPECT_EQ(testing::ReadWhole(to), "current log");
  EXPECT_FALSE(fs::exists(from));
}

TEST_F(AtomicFileWindowsTest, WrittenFilesArePrivate) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << "wine keeps no access lists on files";
  const fs::path target = dir_ / "tidewatch.json";
  ASSERT_TRUE(WriteFileAtomic(target, "{}").ok());
  testing::AccessList acl = ReadAccessList(target);
  ASSERT_TRUE(acl.ok);
  EXPECT_TRUE(acl.is_protected);
  EXPECT_EQ(acl.trustees,
            (std::vector<std::string>{CurrentUserSid(), kSystemSid, kAdministratorsSid}));
}

TEST_F(AtomicFileWindowsTest, MakePrivateRestrictsAFolder) {
  if (testing::RunningUnderWine()) GTEST_SKIP() << "wine keeps no access lists on folders";
  const fs::path data = dir_ / "data";
  ASSERT_TRUE(MakeDirs(data).ok());
  ASSERT_EQ(platform::MakePrivate(data, true), 0);
  testing::AccessList acl = ReadAccessList(data);
  ASSERT_TRUE(acl.ok);
  EXPECT_TRUE(acl.is_protected);
  EXPECT_EQ(acl.trustees,
            (std::vector<std::string>{CurrentUserSid(), kSystemSid, kAdministratorsSid}));
}

TEST_F(AtomicFileWindowsTest, MissingDirectoryIsNotFound) {
  const fs::path target = dir_ / "missing" / "x.json";
  Status st = WriteFileAtomic(target, "data");
  EXPECT_EQ(st.message(), "open " + target.string() + ".tmp: no such file or directory");
  EXPECT_TRUE(st.IsNotFound());
}

}  // namespace
}  // namespace tw
