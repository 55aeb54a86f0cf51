// The encoded ban list on its own, over a real ban store and a manual
// clock: many fetches at once after a change share one build, the throttle
// of wrong keys opens and closes with its window, and the places of fetches
// come back when their answers are dropped.

#include "web/ban_list.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "manager/ban_db.h"
#include "support/manual_clock.h"
#include "support/scratch.h"

namespace tw::web {
namespace {

using namespace std::chrono_literals;

class BanListUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = manager::BanDB::Open(dir_.path(), clock_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    bans_ = std::move(*db);
    list_ = std::make_unique<BanList>(*bans_, clock_);
  }

  void Ban(const std::string& steam_id) {
    ASSERT_TRUE(bans_->Add({.steam_id = steam_id, .by = "moderator", .at = clock_.Now()}).ok());
  }

  testing::TempDir dir_{"tw-ban-list"};
  testing::ManualClock clock_;
  std::unique_ptr<manager::BanDB> bans_;
  std::unique_ptr<BanList> list_;
};

TEST_F(BanListUnitTest, FetchesAtOnceAfterAChangeShareOneBuild) {
  Ban("76561198000000001");
  const std::shared_ptr<const std::string> before = list_->Current("");
  Ban("76561198000000002");
  constexpr int kFetchers = 8;
  std::vector<std::shared_ptr<const std::string>> got(kFetchers);
  {
    std::vector<std::jthread> fetchers;
    for (int i = 0; i < kFetchers; ++i) {
      fetchers.emplace_back([&, i] { got[i] = list_->Current(""); });
    }
  }
  const std::set<const std::string*> distinct = [&] {
    std::set<const std::string*> out;
    for (const auto& bytes : got) out.insert(bytes.get());
    return out;
  }();
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_NE(got[0].get(), before.get());
  EXPECT_EQ(*got[0], "76561198000000001\n76561198000000002\n");
  EXPECT_FALSE(list_->Stale(""));
  EXPECT_EQ(list_->LastBuilt("").get(), got[0].get());
  // Another list of the same table keeps this one; a change drops it once
  // the next list is built.
  EXPECT_EQ(*list_->Current("s1"), *got[0]);
  EXPECT_EQ(list_->LastBuilt("").get(), got[0].get());
  Ban("76561198000000003");
  EXPECT_EQ(list_->LastBuilt("").get(), got[0].get());
  (void)list_->Current("s1");
  EXPECT_EQ(list_->LastBuilt(""), nullptr);
}

TEST_F(BanListUnitTest, WrongKeysAreRefusedWithinTheirWindow) {
  const std::string addr = "203.0.113.7";
  for (int64_t i = 1; i < kMaxBanListMisses; ++i) {
    list_->Missed(addr);
    // Each miss keeps the window open, however long the misses take in all.
    clock_.Advance(kBanListMissWindow - 1s);
  }
  EXPECT_FALSE(list_->Refused(addr));
  list_->Missed(addr);
  EXPECT_TRUE(list_->Refused(addr));
  EXPECT_FALSE(list_->Refused("203.0.113.8"));
  clock_.Advance(kBanListMissWindow - 1s);
  EXPECT_TRUE(list_->Refused(addr));
  clock_.Advance(1s);
  EXPECT_FALSE(list_->Refused(addr));
  // After the window the count starts again.
  list_->Missed(addr);
  EXPECT_FALSE(list_->Refused(addr));
}

TEST_F(BanListUnitTest, PlacesComeBackWhenDropped) {
  std::vector<std::shared_ptr<void>> held;
  for (size_t i = 0; i < kMaxBanListFetches; ++i) {
    held.push_back(list_->EnterFetch());
    ASSERT_NE(held.back(), nullptr);
  }
  EXPECT_EQ(list_->EnterFetch(), nullptr);
  held.pop_back();
  held.push_back(list_->EnterFetch());
  EXPECT_NE(held.back(), nullptr);
  EXPECT_EQ(list_->EnterFetch(), nullptr);
  held.clear();
  for (size_t i = 0; i < kMaxBanListFetches; ++i) held.push_back(list_->EnterFetch());
  EXPECT_NE(held.back(), nullptr);
}

}  // namespace
}  // namespace tw::web
