#pragma once

// The fixture of the tests of a store kept whole in one JSON file of the
// data directory (the ban store, the player store): each test gets a fresh
// data directory, removed afterwards, a umask of 022, a fixed time zone two
// hours east of UTC (so that times carry an offset) and a manual clock, which
// starts at 1700000000, 2023-11-14T22:13:20Z. It also holds the checks that
// every such store must pass when its file cannot be read.
//
// `Store` is the store's class, with a static Open(dir, clock); `kFile` is
// the name of its file in the data directory. One test thread uses it.

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "support/manual_clock.h"
#include "support/scratch.h"

namespace tw::manager {

template <typename Store, const char* kFile>
class StoreTest : public ::testing::Test {
 protected:
  // The manual clock's first reading.
  static constexpr WallTime kClockStart = WallTime(std::chrono::seconds(1'700'000'000));

  std::filesystem::path File() const { return dir_ / kFile; }

  // Opens the store of the data directory; a failure fails the test and
  // gives null.
  std::unique_ptr<Store> Open() {
    auto db = Store::Open(dir_, clock_);
    EXPECT_TRUE(db.ok()) << db.error().message();
    if (!db.ok()) return nullptr;
    return std::move(*db);
  }

  static void Put(const std::filesystem::path& p, const std::string& bytes) {
    testing::WriteWhole(p, bytes);
  }
  static std::string Get(const std::filesystem::path& p) { return testing::ReadWhole(p); }

  // The permission bits of the store's file.
  unsigned FileMode() const { return testing::FileMode(File()); }

  // Each of `files` as the store's file fails Open with a message and is left
  // byte for byte as it was.
  void ExpectEachFailsOpen(std::initializer_list<std::string> files) {
    for (const std::string& bytes : files) {
      SCOPED_TRACE(bytes);
      Put(File(), bytes);
      auto db = Store::Open(dir_, clock_);
      ASSERT_FALSE(db.ok());
      EXPECT_FALSE(db.error().message().empty());
      EXPECT_EQ(Get(File()), bytes);
    }
  }

  // A directory in the file's place fails Open with an error other than "not
  // found" that names the file.
  void ExpectUnreadableFailsOpen() {
    ASSERT_TRUE(std::filesystem::create_directory(File()));
    auto db = Store::Open(dir_, clock_);
    ASSERT_FALSE(db.ok());
    EXPECT_FALSE(db.error().IsNotFound());
    EXPECT_NE(db.error().message().find(kFile), std::string::npos) << db.error().message();
  }

  testing::ScopedZoneAndUmask zone_{"<+02>-2", 022};
  testing::TempDir tmp_{"tw-store"};
  const std::filesystem::path dir_ = tmp_.path();
  testing::ManualClock clock_;
};

}  // namespace tw::manager
