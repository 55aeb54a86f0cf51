#include "base/platform/file.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#endif

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw::platform {
namespace {

using testing::ReadWhole;
using testing::TempDir;
using testing::WriteWhole;

// A pipe and a read-only open of the C runtime: POSIX's, or on Windows the
// runtime's own in binary mode (WriteAll writes through the same descriptors
// there).
int makePipe(int fds[2]) {
#ifdef _WIN32
  return ::_pipe(fds, 65536, _O_BINARY);
#else
  return ::pipe(fds);
#endif
}
#ifdef _WIN32
constexpr int kReadOnlyFlags = O_RDONLY | O_BINARY;
#else
constexpr int kReadOnlyFlags = O_RDONLY | O_CLOEXEC;
#endif

// Whether `fd` is an open descriptor of this process.
bool isOpen(int fd) {
#ifdef _WIN32
  return _get_osfhandle(fd) != -1;
#else
  return ::fcntl(fd, F_GETFD) != -1;
#endif
}

// Reads the rest of `file` a few bytes at a time, so that several reads
// make up the text.
std::string readRest(File& file) {
  std::string out;
  std::array<char, 3> buf{};
  for (;;) {
    Result<size_t> n = file.Read(buf);
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

TEST(FileTest, OpenErrorsNameThePath) {
  TempDir dir;
  const auto missing = dir.path() / "missing";
  const auto in_missing_folder = dir.path() / "gone" / "events.jsonl";
  struct Case {
    const char* name;
    Result<File> (*open)(const std::filesystem::path&);
    std::filesystem::path path;
    std::string reason;
  };
  const Case cases[] = {
      {"read a missing file", File::OpenRead, missing, "no such file or directory"},
      {"read without waiting", File::OpenReadNoWait, missing, "no such file or directory"},
      {"append in a missing folder", File::OpenAppend, in_missing_folder,
       "no such file or directory"},
      {"truncate in a missing folder", File::OpenTruncate, in_missing_folder,
       "no such file or directory"},
      {"append to a folder", File::OpenAppend, dir.path(), "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<File> file = c.open(c.path);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(), "open " + c.path.string() + ": " + c.reason);
    EXPECT_EQ(file.error().IsNotFound(), c.reason == "no such file or directory");
  }
}

TEST(FileTest, AppendsThenReadsBack) {
  TempDir dir;
  const auto path = dir.path() / "events.jsonl";
  for (const char* line : {"one\n", "two\n"}) {
    Result<File> file = File::OpenAppend(path);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE(file->WriteAll(line).ok());
    Result<int64_t> size = file->Size();
    ASSERT_TRUE(size.ok()) << size.error().message();
    EXPECT_EQ(*size, static_cast<int64_t>(ReadWhole(path).size()));
    EXPECT_TRUE(file->Close().ok());
  }
  Result<File> file = File::OpenRead(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(*file->Size(), 8);
  EXPECT_EQ(readRest(*file), "one\ntwo\n");
  EXPECT_EQ(file->Path(), path);
}

TEST(FileTest, TruncateReplacesTheContentAndSyncs) {
  TempDir dir;
  const auto path = dir.path() / "state.json";
  WriteWhole(path, "the old, longer content");
  Result<File> file = File::OpenTruncate(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(*file->Size(), 0);
  ASSERT_TRUE(file->WriteAll("new").ok());
  EXPECT_TRUE(file->Sync().ok());
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(ReadWhole(path), "new");
}

TEST(FileTest, AWriteToAFileOpenForReadingNamesThePath) {
  TempDir dir;
  const auto path = dir.path() / "read-only";
  WriteWhole(path, "");
  Result<File> file = File::OpenRead(path);
  ASSERT_TRUE(file.ok()) << file.error().message();
  const Status st = file->WriteAll("bytes");
  EXPECT_EQ(st.message(), "write " + path.string() + ": bad file descriptor");
  EXPECT_EQ(ReadWhole(path), "");
}

// The descriptor goes with a move and is closed once, by its last owner: a
// moved-from File closes nothing, and a File moved onto closes what it held.
TEST(FileTest, AMovedFileIsClosedOnceByItsLastOwner) {
  TempDir dir;
  const auto first = dir.path() / "first";
  const auto second = dir.path() / "second";
  WriteWhole(first, "first");
  WriteWhole(second, "second");
  std::optional<File> moved_from(*File::OpenRead(first));
  const int fd = moved_from->Descriptor();
  File owner = std::move(*moved_from);
  EXPECT_EQ(moved_from->Descriptor(), -1);
  EXPECT_TRUE(moved_from->Close().ok());
  moved_from.reset();
  ASSERT_TRUE(isOpen(fd));
  EXPECT_EQ(owner.Descriptor(), fd);

  File replaced = *File::OpenRead(second);
  const int replaced_fd = replaced.Descriptor();
  replaced = std::move(owner);
  EXPECT_FALSE(isOpen(replaced_fd));
  EXPECT_EQ(readRest(replaced), "first");
  EXPECT_EQ(replaced.Path(), first);

  EXPECT_TRUE(replaced.Close().ok());
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(replaced.Descriptor(), -1);
  EXPECT_TRUE(replaced.Close().ok());  // nothing left to close
}

// A pipe takes far less than this at once, so the writer has to go on after
// short writes while the reader drains it.
TEST(WriteAllTest, GoesOnAfterShortWrites) {
  int fds[2];
  ASSERT_EQ(makePipe(fds), 0);
  const std::string bytes(4 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  const WriteOutcome out = WriteAll(fds[1], bytes);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(out.err, 0);
  EXPECT_EQ(out.written, bytes.size());
  EXPECT_EQ(got, bytes);
}

TEST(WriteAllTest, AFailureGivesItsErrnoAndWhatWentOut) {
  TempDir dir;
  const auto path = dir.path() / "read-only";
  WriteWhole(path, "");
  const int fd = ::open(path.string().c_str(), kReadOnlyFlags);
  ASSERT_GE(fd, 0);
  const WriteOutcome out = WriteAll(fd, "bytes");
  ::close(fd);
  EXPECT_EQ(out.err, EBADF);
  EXPECT_EQ(out.written, 0u);
  EXPECT_EQ(WriteAll(fd, "").err, 0);  // nothing to write: not even a call
}

}  // namespace
}  // namespace tw::platform
