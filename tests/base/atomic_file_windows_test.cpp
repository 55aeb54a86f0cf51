// Whole-file writes on Windows: replacing an existing file (which rename()
// refuses there), replacing while another handle reads the file, and the
// private access list that stands in for mode 0600 / 0700.

#include <windows.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/file_stamp.h"
#include "base/platform/file.h"
#include "support/access_list.h"
#include "support/scratch.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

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

// Readers that open the file again and again, as a poll of the
// configuration and the commands of other processes do, leave no moment in
// which Windows (without POSIX rename semantics) or wine would replace it;
// the replace must get through all the same, and every read must see one
// whole version, never a failure.
TEST_F(AtomicFileWindowsTest, ReplacesWhileManyReadersReopenTheFile) {
  const fs::path target = dir_ / "tidewatch.json";
  ASSERT_TRUE(WriteFileAtomic(target, "0").ok());
  constexpr int kReaders = 4;
  constexpr int kWrites = 100;
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      int last = 0;
      while (!done) {
        auto stamp = StampOf(target);
        auto text = ReadFile(target);
        // Versions only ever grow.
        if (!stamp.ok() || !text.ok() || text->empty() || std::stoi(*text) < last) {
          ++bad_reads;
          continue;
        }
        last = std::stoi(*text);
      }
    });
  }
  int failed = 0;
  for (int i = 1; i <= kWrites; ++i) {
    if (!WriteFileAtomic(target, std::to_string(i)).ok()) ++failed;
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_EQ(testing::ReadWhole(target), std::to_string(kWrites));
}

// A handle Tidewatch opened for reading, on either side of the move (a
// reader of the rotated event log, of the log being rotated), held for a
// moment: the move goes through, and the reader goes on reading what it
// opened.
TEST_F(AtomicFileWindowsTest, MovesWhileTidewatchReadsEitherFile) {
  struct Case {
    const char* held;
    bool hold_target;
  };
  const Case cases[] = {{"the target", true}, {"the file moved", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held);
    const fs::path from = dir_ / "events.jsonl";
    const fs::path to = dir_ / "events.jsonl.1";
    testing::WriteWhole(to, "old rotation");
    testing::WriteWhole(from, "current log");
    Result<platform::File> held = platform::File::OpenRead(c.hold_target ? to : from);
    ASSERT_TRUE(held.ok()) << held.error().message();
    std::thread release(
        [file = std::move(*held),
         expected = std::string(c.hold_target ? "old rotation" : "current log")]() mutable {
          Sleep(200);
          char buf[64] = {};
          const Result<size_t> n = file.Read(buf);
          EXPECT_EQ(std::string(buf, n ? *n : 0), expected);
          (void)file.Close();
        });
    EXPECT_EQ(platform::MoveFileOver(from, to), 0);
    release.join();
    EXPECT_EQ(testing::ReadWhole(to), "current log");
    EXPECT_FALSE(fs::exists(from));
  }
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

// Under wine these check that the calls succeed and the list reads back;
// wine keeps no access lists, so the entries are compared on Windows only.
TEST_F(AtomicFileWindowsTest, WrittenFilesArePrivate) {
  const fs::path target = dir_ / "tidewatch.json";
  // A first write, and one over a file that was left open to everyone.
  ASSERT_TRUE(WriteFileAtomic(target, "{}").ok());
  testing::WriteWhole(dir_ / "tidewatch.json.tmp", "stale");
  ASSERT_TRUE(WriteFileAtomic(target, "{ }").ok());
  EXPECT_EQ(testing::ReadWhole(target), "{ }");
  testing::ExpectPrivateAccessList(target);
}

TEST_F(AtomicFileWindowsTest, FoldersAreMadePrivate) {
  struct Case {
    const char* name;
    int (*protect)(const fs::path&);
  };
  const Case cases[] = {
      {"made-private", [](const fs::path& p) { return platform::MakePrivate(p, true); }},
      {"data", [](const fs::path& p) { return platform::ProtectDataFolder(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / c.name;
    ASSERT_TRUE(MakeDirs(folder).ok());
    ASSERT_EQ(c.protect(folder), 0);
    // Again over a folder that is private already, as at every start.
    ASSERT_EQ(c.protect(folder), 0);
    testing::ExpectPrivateAccessList(folder);
  }
}

TEST_F(AtomicFileWindowsTest, ProtectingAMissingFolderIsNotFound) {
  EXPECT_EQ(platform::ProtectDataFolder(dir_ / "missing"), ENOENT);
}

TEST_F(AtomicFileWindowsTest, MissingDirectoryIsNotFound) {
  const fs::path target = dir_ / "missing" / "x.json";
  Status st = WriteFileAtomic(target, "data");
  EXPECT_EQ(st.message(), "open " + target.string() + ".tmp: no such file or directory");
  EXPECT_TRUE(st.IsNotFound());
}

}  // namespace
}  // namespace tw
