#include "base/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace tw {
namespace {

using testing::FileMode;
using testing::ReadWhole;
using testing::TempDir;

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

TEST(AppendFileTest, MakesThePrivateFileAndAppends) {
  TempDir dir;
  const auto path = dir.path() / "log.jsonl";
  ASSERT_TRUE(AppendFile(path, "one\n").ok());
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
  testing::WriteWhole(path, "");
  const int fd = ::open(path.string().c_str(), kReadOnlyFlags);
  ASSERT_GE(fd, 0);
  const WriteOutcome out = WriteAll(fd, "bytes");
  ::close(fd);
  EXPECT_EQ(out.err, EBADF);
  EXPECT_EQ(out.written, 0u);
  EXPECT_EQ(WriteAll(fd, "").err, 0);  // nothing to write: not even a call
}

}  // namespace
}  // namespace tw
