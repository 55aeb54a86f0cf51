// The cluster chat relay and the session history, end to end: a manager on
// a stepped clock watching four simulated ARK servers, three of them in one
// relay group and one outside it; then the sessions that its watch loops
// record as players come and go, across a restart of the manager, and the
// 90-day prune.

#include "manager/chat_relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "config/holder.h"
#include "fakeark/fakeark.h"
#include "manager/manager.h"
#include "manager/session_log.h"
#include "support/manager_fixture.h"
#include "support/players.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using testing::kBob;
using testing::kAlice;
using testing::kCarol;
using testing::kDave;
constexpr char kPassword[] = "secret";
constexpr int64_t kLongPeriod = 24 * 3600;
constexpr auto kChatPeriod = 3s;

TEST(RelayTextTest, FillsEachPlaceholderOnce) {
  struct Case {
    std::string format;
    std::string want;
  };
  const Case cases[] = {
      {"", "[The Island] Alice: {name} says hi"},
      {"{name}@{server}> {text}", "Alice@The Island> {name} says hi"},
      {"{text} {text}", "{name} says hi {name} says hi"},
      {"no placeholders {nope}", "no placeholders {nope}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(RelayText(c.format, "The Island", "Alice", "{name} says hi"), c.want);
  }
}

// A manager watching servers a, b, c (the relay group "cluster") and d
// (outside it). Polls come once at the start and then a day apart, so the
// player lists stay as the start found them; chat is read every 3 seconds.
// The clock's sleepers are the four loops, the scheduler and housekeeping.
class RelayTest : public ::testing::Test {
 protected:
  static constexpr int kSleepers = 6;
  static constexpr const char* kIds[] = {"a", "b", "c", "d"};

  void SetUp() override {
    for (const char* id : kIds) {
      fakeark::Options o;
      o.password = kPassword;
      o.query_port = fakeark::kNoQuery;
      auto s = fakeark::Server::Start(std::move(o));
      ASSERT_TRUE(s.ok()) << s.error().message();
      ark_.push_back(std::move(*s));
    }
    ark_[0]->AddPlayer("Alice", kAlice);
    ark_[1]->AddPlayer("Bob", kBob);
    ark_[2]->AddPlayer("Carol", kCarol);
    ark_[3]->AddPlayer("Dave", kDave);
  }

  void TearDown() override {
    if (mgr_) {
      stop_.request_stop();
      mgr_->Wait();
      mgr_.reset();
    }
  }

  // Configures the four servers and the group, optionally changes more, and
  // starts the manager. Use with ASSERT_NO_FATAL_FAILURE.
  void Start(const std::function<void(config::Config&)>& more = {}) {
    auto h = config::Holder::Load((tmp_.path() / "tidewatch.json").string());
    ASSERT_TRUE(h.ok()) << h.error().message();
    holder_ = std::move(*h);
    Status st = holder_->Update([&](config::Config& c) {
      c.data_dir = (tmp_.path() / "data").string();
      c.poll_seconds = kLongPeriod;
      c.chat_seconds = std::chrono::seconds(kChatPeriod).count();
      for (size_t i = 0; i < ark_.size(); ++i) {
        c.servers.push_back(config::Server{.id = kIds[i],
                                           .name = std::string("Server ") + kIds[i],
                                           .host = "127.0.0.1",
                                           .rcon_port = ark_[i]->RconPort(),
                                           .password = kPassword});
      }
      c.chat_relay = {config::ChatRelay{.name = "cluster", .servers = {"a", "b", "c"}}};
      if (more) more(c);
      return Status();
    });
    ASSERT_TRUE(st.ok()) << st.message();
    auto m = Manager::New(*holder_, clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    mgr_ = std::move(*m);
    mgr_->Start(stop_.get_token());
    ASSERT_TRUE(clock_.Settle(kSleepers)) << "the manager never settled";
  }

  // One chat tick of every loop.
  void ChatTick() {
    clock_.Advance(kChatPeriod);
    ASSERT_TRUE(clock_.Settle(kSleepers)) << "the manager did not settle";
  }

  // The ServerChat commands server `i` received.
  std::vector<std::string> Relayed(size_t i) const {
    std::vector<std::string> out;
    for (std::string& c : ark_[i]->Commands()) {
      if (c.starts_with("ServerChat ")) out.push_back(std::move(c));
    }
    return out;
  }

  testing::StepClock clock_;
  testing::TempDir tmp_{"tw-relay"};
  std::vector<std::unique_ptr<fakeark::Server>> ark_;
  std::unique_ptr<config::Holder> holder_;
  std::stop_source stop_;
  std::unique_ptr<Manager> mgr_;
};

TEST_F(RelayTest, ALineReachesTheOtherServersOfTheGroupOnceAndNeverLoops) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ark_[0]->Say("Alice", "Rex", "hello cluster");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Relayed(1), ElementsAre("ServerChat [Server a] Alice: hello cluster"));
  EXPECT_THAT(Relayed(2), ElementsAre("ServerChat [Server a] Alice: hello cluster"));
  EXPECT_THAT(Relayed(3), IsEmpty());
  EXPECT_THAT(Relayed(0), IsEmpty());
  // b and c now read the echo "SERVER: [Server a] ..." and relay nothing.
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Relayed(0), IsEmpty());
  EXPECT_EQ(Relayed(1).size(), 1u);
  EXPECT_EQ(Relayed(2).size(), 1u);

  // A server outside the group relays nowhere.
  ark_[3]->Say("Dave", "", "anyone?");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Relayed(0), IsEmpty());
  EXPECT_EQ(Relayed(1).size(), 1u);
}

TEST_F(RelayTest, TheGroupsFormatAndTheCleanedCutText) {
  ASSERT_NO_FATAL_FAILURE(Start([](config::Config& c) {
    c.chat_relay[0].format = "<{server}> {name} | {text}";
  }));
  ark_[1]->Say("Bob", "", std::string(500, 'x'));
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  std::vector<std::string> got = Relayed(0);
  ASSERT_EQ(got.size(), 1u);
  const std::string want = "<Server b> Bob | " + std::string(500, 'x');
  EXPECT_EQ(got[0], "ServerChat " + want.substr(0, 400));
}

TEST_F(RelayTest, FilteredAndBannedPlayersAreNotRelayed) {
  ASSERT_NO_FATAL_FAILURE(Start([](config::Config& c) {
    c.chat_filter.enabled = true;
    c.chat_filter.words = {"darn"};
  }));
  ark_[0]->Say("Alice", "", "darn it");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Relayed(1), IsEmpty());
  // Warned on her own server, and only there.
  EXPECT_THAT(ark_[0]->Commands(), ::testing::Contains(HasSubstr("ServerChatTo")));

  // A ban of Carol's on server c keeps her lines on c; a ban of Bob's on
  // server c alone keeps his lines from c but not from a.
  ASSERT_TRUE(mgr_->Bans()
                  .Add(Ban{.steam_id = kCarol, .by = "moderator", .at = clock_.Now(),
                           .servers = {"c"}})
                  .ok());
  ASSERT_TRUE(mgr_->Bans()
                  .Add(Ban{.steam_id = kBob, .by = "moderator", .at = clock_.Now(),
                           .servers = {"c"}})
                  .ok());
  ark_[2]->Say("Carol", "", "let me out");
  ark_[1]->Say("Bob", "", "hi all");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Relayed(0), ElementsAre("ServerChat [Server b] Bob: hi all"));
  EXPECT_THAT(Relayed(2), IsEmpty());
}

TEST_F(RelayTest, AnOfflineTargetIsSkipped) {
  ark_[2]->Stop();
  ASSERT_NO_FATAL_FAILURE(Start());
  // c answers again, but its loop has not polled it since: still offline,
  // so it gets nothing, and nothing waits for it.
  ASSERT_TRUE(ark_[2]->Start().ok());
  ark_[0]->Say("Alice", "", "where is c?");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(Relayed(1), ElementsAre("ServerChat [Server a] Alice: where is c?"));
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(ark_[2]->Commands(), IsEmpty());
}

TEST_F(RelayTest, AtMostFiveLinesASecondPerTargetTheRestCounted) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int i = 0; i < 8; ++i) ark_[0]->Say("Alice", "", "line " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_EQ(Relayed(1).size(), 5u);
  EXPECT_EQ(Relayed(2).size(), 5u);
  EXPECT_EQ(Relayed(1).back(), "ServerChat [Server a] Alice: line 4");
  const std::string metrics = mgr_->Metrics("test");
  EXPECT_THAT(metrics, HasSubstr("# TYPE tidewatch_chat_relay_dropped_total counter\n"));
  EXPECT_THAT(metrics, HasSubstr("tidewatch_chat_relay_dropped_total{server=\"b\"} 3\n"));
  EXPECT_THAT(metrics, HasSubstr("tidewatch_chat_relay_dropped_total{server=\"c\"} 3\n"));
  // A second later the target takes lines again.
  ark_[0]->Say("Alice", "", "later");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_EQ(Relayed(1).back(), "ServerChat [Server a] Alice: later");
}

// The sessions the watch loops record: a join at the first poll that lists
// a player, the leave at the poll that no longer does, everything still open
// closed when the manager stops, the file read back at the next start.
class SessionLoopTest : public RelayTest {
 protected:
  void Poll() {
    clock_.Advance(std::chrono::seconds(kLongPeriod));
    ASSERT_TRUE(clock_.Settle(kSleepers)) << "the manager did not settle";
  }

  void Restart() {
    stop_.request_stop();
    mgr_->Wait();
    mgr_.reset();
    stop_ = std::stop_source();
    auto m = Manager::New(*holder_, clock_);
    ASSERT_TRUE(m.ok()) << m.error().message();
    mgr_ = std::move(*m);
    mgr_->Start(stop_.get_token());
    ASSERT_TRUE(clock_.Settle(kSleepers)) << "the manager never settled";
  }
};

TEST_F(SessionLoopTest, JoinLeaveAndARestartOfTheService) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const WallTime start = clock_.Now();
  ark_[0]->RemovePlayer(kAlice);
  ASSERT_NO_FATAL_FAILURE(Poll());
  const WallTime left = clock_.Now();
  std::vector<Session> alice = mgr_->Sessions().ForPlayer(kAlice, std::nullopt, 10);
  ASSERT_EQ(alice.size(), 1u);
  EXPECT_EQ(alice[0], (Session{"a", kAlice, "Alice", start, left}));

  // Bob is still on b when the service stops: his session ends then, and
  // the next start sees him again from its first poll.
  ASSERT_NO_FATAL_FAILURE(Restart());
  const WallTime again = clock_.Now();
  std::vector<Session> bob = mgr_->Sessions().ForPlayer(kBob, std::nullopt, 10);
  ASSERT_EQ(bob.size(), 2u);
  EXPECT_TRUE(bob[0].Open());
  EXPECT_EQ(bob[0].joined, again);
  EXPECT_EQ(bob[1], (Session{"b", kBob, "Bob", start, left}));
  // Alice's finished session came back from sessions.jsonl.
  EXPECT_EQ(mgr_->Sessions().ForPlayer(kAlice, std::nullopt, 10), alice);
  EXPECT_EQ(mgr_->Sessions().SecondsByServer(kAlice).at("a"), kLongPeriod);
}

TEST_F(SessionLoopTest, GoingOfflineEndsTheServersSessions) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const WallTime start = clock_.Now();
  ark_[3]->Stop();
  ASSERT_NO_FATAL_FAILURE(Poll());  // One failure: still online.
  ASSERT_NO_FATAL_FAILURE(Poll());  // The second takes it offline.
  std::vector<Session> dave = mgr_->Sessions().ForPlayer(kDave, std::nullopt, 10);
  ASSERT_EQ(dave.size(), 1u);
  EXPECT_EQ(dave[0], (Session{"d", kDave, "Dave", start, clock_.Now()}));
}

TEST_F(SessionLoopTest, HousekeepingPrunesSessionsOlderThanNinetyDays) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ark_[0]->RemovePlayer(kAlice);
  ASSERT_NO_FATAL_FAILURE(Poll());
  ASSERT_EQ(mgr_->Sessions().ForPlayer(kAlice, std::nullopt, 10).size(), 1u);
  // Exactly 90 days after she left, at a housekeeping tick: kept.
  for (int day = 0; day < 90; ++day) ASSERT_NO_FATAL_FAILURE(Poll());
  EXPECT_EQ(mgr_->Sessions().ForPlayer(kAlice, std::nullopt, 10).size(), 1u);
  // Past 90 days: dropped, from the file too.
  ASSERT_NO_FATAL_FAILURE(Poll());
  EXPECT_THAT(mgr_->Sessions().ForPlayer(kAlice, std::nullopt, 10), IsEmpty());
  auto text = ReadFile(tmp_.path() / "data" / kSessionsFile);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->find(kAlice), std::string::npos);
}

}  // namespace
}  // namespace tw::manager
