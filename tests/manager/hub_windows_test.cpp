// The event hub's files on Windows: a data folder private to its owner, and
// a rotation that goes through while Tidewatch reads the rotated log.

#include "manager/hub.h"

#include <windows.h>
#include <io.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/platform/file.h"
#include "support/access_list.h"
#include "support/manual_clock.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;

class HubWindowsTest : public ::testing::Test {
 protected:
  std::unique_ptr<Hub> open(const fs::path& dir) {
    auto hub = Hub::Open(dir, clock_);
    EXPECT_TRUE(hub.ok()) << hub.error().message();
    if (!hub.ok()) return nullptr;
    return std::move(*hub);
  }

  static Event event(std::string message) {
    Event e;
    e.type = kEventJoin;
    e.message = std::move(message);
    return e;
  }

  testing::TempDir tmp_{"tw-hub"};
  testing::ManualClock clock_;
};

TEST_F(HubWindowsTest, TheDataFolderIsPrivate) {
  struct Case {
    const char* name;
    bool exists;
  };
  // A folder made by the hub, and one made before (by an operator, or by
  // an earlier version), which is closed at the next start.
  const Case cases[] = {{"made", false}, {"there already", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = tmp_.path() / c.name / "data";
    if (c.exists) fs::create_directories(dir);
    auto hub = open(dir);
    ASSERT_NE(hub, nullptr);
    testing::ExpectPrivateAccessList(dir);
  }
}

TEST_F(HubWindowsTest, RotatesWhileTheRotatedLogIsRead) {
  const fs::path dir = tmp_.path() / "data";
  fs::create_directories(dir);
  const fs::path log = dir / "events.jsonl";
  const fs::path rotated = dir / "events.jsonl.1";
  // A log at the limit, as one overlong line, which the read-back skips.
  testing::WriteWhole(log, "");
  fs::resize_file(log, kLogRotateBytes - 1);
  std::ofstream(log, std::ios::app | std::ios::binary) << '\n';
  testing::WriteWhole(rotated, "an older generation\n");
  auto hub = open(dir);
  ASSERT_NE(hub, nullptr);

  // Tidewatch reads the rotated generation (as the read-back at a start
  // does) while the next event passes the limit.
  Result<platform::File> held = platform::File::OpenRead(rotated);
  ASSERT_TRUE(held.ok()) << held.error().message();
  std::thread reader([file = std::move(*held)]() mutable {
    Sleep(200);
    (void)file.Close();
  });
  hub->Publish(event("passes the limit"));
  reader.join();
  hub->Publish(event("after the rotation"));

  EXPECT_GT(static_cast<int64_t>(fs::file_size(rotated)), kLogRotateBytes);
  const std::string current = testing::ReadWhole(log);
  EXPECT_NE(current.find("after the rotation"), std::string::npos) << current;
  EXPECT_EQ(current.find("passes the limit"), std::string::npos) << current;
}

}  // namespace
}  // namespace tw::manager
