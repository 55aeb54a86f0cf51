// The configuration file on Windows: private to its owner once Tidewatch
// has written it, also when an operator made it first.

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "config/holder.h"
#include "support/access_list.h"
#include "support/scratch.h"

namespace tw::config {
namespace {

namespace fs = std::filesystem;

class HolderWindowsTest : public ::testing::Test {
 protected:
  testing::TempDir tmp_{"tw-holder"};
  const fs::path path_ = tmp_.path() / "tidewatch.json";
};

// Runs the same update once without a file and once over a file made outside Holder; the
// configuration and its lock file must both end up private.
TEST_F(HolderWindowsTest, AWrittenConfigurationIsPrivate) {
  struct Case {
    const char* name;
    bool made_by_operator;
  };
  const Case cases[] = {{"a first run", false}, {"a file an operator made", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Does nothing if the file is missing; before the second case it removes what the first one
    // wrote.
    fs::remove(path_);
    if (c.made_by_operator) testing::WriteWhole(path_, "{}\n");
    auto holder = Holder::Load(path_.string());
    ASSERT_TRUE(holder.ok()) << holder.error().message();
    Status st = (*holder)->Update([](Config& cfg) {
      cfg.users.push_back(User{"alice", "admin", "pbkdf2$1$$AA"});
      return Status();
    });
    ASSERT_TRUE(st.ok()) << st.message();
    // Loading again shows that the private file can still be read by the account that wrote it.
    ASSERT_EQ(Holder::Load(path_.string()).value()->Get().users.size(), 1u);
    testing::ExpectPrivateAccessList(path_);
    testing::ExpectPrivateAccessList((*holder)->LockPath());
  }
}

}  // namespace
}  // namespace tw::config
