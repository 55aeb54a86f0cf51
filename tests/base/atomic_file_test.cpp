#include "base/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::FileMode;

// Each test gets a fresh directory of its own, removed afterwards, and a
// umask of 022 so that created modes are predictable.
class AtomicFileTest : public ::testing::Test {
 protected:
  static void Put(const fs::path& p, const std::string& bytes, mode_t mode) {
    testing::WriteWhole(p, bytes);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  }
  static std::string Get(const fs::path& p) { return testing::ReadWhole(p); }
  static ino_t Inode(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_ino;
  }
  static fs::path Tmp(const fs::path& p) { return fs::path(p.string() + ".tmp"); }

  testing::ScopedUmask umask_{022};
  testing::TempDir tmp_{"tw-atomic"};
  const fs::path dir_ = tmp_.path();
};

TEST_F(AtomicFileTest, CreatesAndReplacesWhole) {
  const fs::path target = dir_ / "players.json";
  const std::string big(100000, 'x');
  struct Step {
    std::string name;
    std::string bytes;
  };
  // Longer, shorter and empty contents: each write must leave exactly its
  // own bytes, nothing of the previous file.
  const Step steps[] = {
      {"new file", "[\n {}\n]"},
      {"longer", big},
      {"shorter", "[]"},
      {"binary", std::string("a\0b\xff", 4)},
      {"empty", ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(WriteFileAtomic(target, s.bytes).ok());
    EXPECT_EQ(Get(target), s.bytes);
    EXPECT_EQ(FileMode(target), 0600u);
    EXPECT_FALSE(fs::exists(Tmp(target)));
  }
}

TEST_F(AtomicFileTest, ReplacesByRenameAndTightensMode) {
  const fs::path target = dir_ / "tidewatch.json";
  Put(target, "old contents that are longer than the new ones", 0644);
  ino_t before = Inode(target);
  ASSERT_TRUE(WriteFileAtomic(target, "{}\n").ok());
  EXPECT_EQ(Get(target), "{}\n");
  EXPECT_EQ(FileMode(target), 0600u);
  // A new file took the old one's place; the old one was never rewritten in
  // place, so a reader never sees it half written.
  EXPECT_NE(Inode(target), before);
}

TEST_F(AtomicFileTest, StaleTempFileIsReplaced) {
  const fs::path target = dir_ / "bans.json";
  Put(Tmp(target), "leftover from a crash, long long long", 0666);
  ASSERT_TRUE(WriteFileAtomic(target, "[]").ok());
  EXPECT_EQ(Get(target), "[]");
  EXPECT_EQ(FileMode(target), 0600u);
  EXPECT_FALSE(fs::exists(Tmp(target)));
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileWhole) {
  // The parent is a regular file: even root cannot create anything below it.
  const fs::path blocker = dir_ / "plain";
  Put(blocker, "i am a file", 0644);
  {
    const fs::path target = blocker / "x.json";
    Status st = WriteFileAtomic(target, "data");
    EXPECT_EQ(st.message(), "open " + target.string() + ".tmp: not a directory");
    EXPECT_EQ(Get(blocker), "i am a file");
  }
  {
    // The temporary name is taken by a directory that is not ours: the
    // write fails, the target keeps its bytes and the directory stays.
    const fs::path target = dir_ / "config.json";
    Put(target, "old", 0644);
    fs::create_directory(Tmp(target));
    Status st = WriteFileAtomic(target, "new");
    EXPECT_EQ(st.message(), "open " + target.string() + ".tmp: is a directory");
    EXPECT_EQ(Get(target), "old");
    EXPECT_EQ(FileMode(target), 0644u);
    EXPECT_TRUE(fs::is_directory(Tmp(target)));
  }
  {
    // The rename fails (a non-empty directory stands at the target): the
    // temporary file is removed again.
    const fs::path target = dir_ / "taken";
    fs::create_directories(target / "child");
    Status st = WriteFileAtomic(target, "new");
    EXPECT_EQ(st.message(),
              "rename " + target.string() + ".tmp " + target.string() + ": is a directory");
    EXPECT_FALSE(fs::exists(Tmp(target)));
    EXPECT_TRUE(fs::is_directory(target / "child"));
  }
}

TEST_F(AtomicFileTest, MissingDirectoryIsNotFound) {
  const fs::path target = dir_ / "missing" / "x.json";
  Status st = WriteFileAtomic(target, "data");
  EXPECT_EQ(st.message(), "open " + target.string() + ".tmp: no such file or directory");
  EXPECT_TRUE(st.IsNotFound());
}

TEST_F(AtomicFileTest, ReadFile) {
  const fs::path p = dir_ / "data.bin";
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7));
  Put(p, bytes, 0600);
  auto got = ReadFile(p);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, bytes);

  Put(dir_ / "empty", "", 0600);
  got = ReadFile(dir_ / "empty");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "");

  struct Case {
    fs::path path;
    std::string error;
    bool not_found;
  };
  const Case cases[] = {
      {dir_ / "nope", "open " + (dir_ / "nope").string() + ": no such file or directory", true},
      {dir_, "read " + dir_.string() + ": is a directory", false},
      {p / "below", "open " + (p / "below").string() + ": not a directory", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = ReadFile(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(r.error().IsNotFound(), c.not_found);
  }
}

TEST_F(AtomicFileTest, MakeDirs) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(MakeDirs(deep).ok());
  for (const fs::path& p : {dir_ / "a", dir_ / "a" / "b", deep}) {
    SCOPED_TRACE(p.string());
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(FileMode(p), 0755u);
  }
  EXPECT_TRUE(MakeDirs(deep).ok());  // already there
  EXPECT_TRUE(MakeDirs(dir_ / "d" / "e" / "").ok());
  EXPECT_TRUE(fs::is_directory(dir_ / "d" / "e"));
  EXPECT_TRUE(MakeDirs("").ok());

  const fs::path file = dir_ / "f";
  Put(file, "x", 0644);
  EXPECT_EQ(MakeDirs(file).message(), "mkdir " + file.string() + ": not a directory");
  EXPECT_EQ(MakeDirs(file / "sub").message(), "mkdir " + file.string() + ": not a directory");
}

}  // namespace
}  // namespace tw
