/*
 * Checks that ConfigWatch goes on reporting file changes after its callback has thrown. The
 * fixture keeps one Holder open, and changeOutside edits the same file through a second one, so
 * the watch has a foreign change to notice. The callback counts its calls in an atomic, which the
 * test polls with a time limit.
 */
#include "cli/config_watch.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "config/holder.h"
#include "support/eventually.h"
#include "support/scratch.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;
using testing::Eventually;

// A change shows within two looks at the file; this is far longer.
constexpr std::chrono::seconds kChangeWait{10};

class ConfigWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto holder = config::Holder::Load(path_.string());
    ASSERT_TRUE(holder.ok()) << holder.error().message();
    holder_ = std::move(*holder);
    ASSERT_TRUE(holder_->Update([](config::Config& c) { return addUser(c, "alice"); }).ok());
  }

  // A change made through a holder of its own, as another process makes it.
  void changeOutside(const std::string& name) {
    auto theirs = config::Holder::Load(path_.string());
    ASSERT_TRUE(theirs.ok()) << theirs.error().message();
    ASSERT_TRUE((*theirs)->Update([&](config::Config& c) { return addUser(c, name); }).ok());
  }

  static Status addUser(config::Config& c, const std::string& name) {
    c.users.push_back(config::User{name, "viewer", "pbkdf2$1$$AA"});
    return {};
  }

  bool hasUser(const std::string& name) const {
    for (const config::User& u : holder_->Get().users) {
      if (u.name == name) return true;
    }
    return false;
  }

  // Order matters: path_ is built from tmp_, and holder_ is destroyed before the directory.
  testing::TempDir tmp_{"tw-watch"};
  const fs::path path_ = tmp_.path() / "tw.json";
  std::unique_ptr<config::Holder> holder_;
};

TEST_F(ConfigWatchTest, AThrowingChangeHandlerDoesNotEndTheWatch) {
  // Declared before the watch, so it outlives the callback that refers to it.
  std::atomic<int> calls{0};
  ConfigWatch watch(*holder_, [&] {
    // fetch_add returns the old count, so the count is already 1 when the first call throws.
    if (calls.fetch_add(1) == 0) throw std::runtime_error("the first reload failed");
  });
  ASSERT_NO_FATAL_FAILURE(changeOutside("bob"));
  // Waiting here keeps the two changes from being seen as one.
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }, kChangeWait));
  ASSERT_NO_FATAL_FAILURE(changeOutside("carol"));
  EXPECT_TRUE(Eventually([&] { return calls.load() == 2; }, kChangeWait));
  EXPECT_TRUE(hasUser("carol"));
}

}  // namespace
}  // namespace tw::cli
