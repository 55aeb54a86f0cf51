// Which descriptors count as a terminal: a file and the null device never do
// (the C runtime's isatty on Windows calls NUL a terminal; Tidewatch must not).

#include "base/platform/terminal.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/platform/file.h"
#include "support/scratch.h"

namespace tw {
namespace {

#ifdef _WIN32
constexpr const char* kNullDevice = "NUL";
#else
constexpr const char* kNullDevice = "/dev/null";
#endif

TEST(TerminalTest, FilesAndTheNullDeviceAreNoTerminal) {
  testing::TempDir dir("tw-terminal");
  const auto file = dir.path() / "f";
  testing::WriteWhole(file, "x");
  for (const std::filesystem::path& path : {file, std::filesystem::path(kNullDevice)}) {
    SCOPED_TRACE(path.string());
    Result<platform::File> opened = platform::File::OpenRead(path);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_FALSE(platform::IsTerminal(opened->Descriptor()));
  }
}

}  // namespace
}  // namespace tw
