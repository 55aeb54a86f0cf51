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
#include "support/eventually.h"
#include "support/players.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using testing::kAlice;
using testing::kBob;
using testing::kCarol;
using testing::kDave;
using testing::kEve;
using testing::kRex;
constexpr char kPassword[] = "secret";
constexpr int64_t kLongPeriod = 24 * 3600;
constexpr auto kChatPeriod = 3s;

TEST(StripRelayControlsTest, KeepsTextDropsInvisibleControls) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"caf\u00e9 \U0001F996 \u200Bzero-width", "caf\u00e9 \U0001F996 \u200Bzero-width"},
      {"a\u0080b\u009Fc", "abc"},
      {"\u007F\u00A0", "\u007F\u00A0"},  // DEL is ark::Clean's, NBSP stays
      {"x\u202Ay\u202Bz\u202C\u202D\u202E", "xyz"},
      {"\u2066l\u2067r\u2068f\u2069", "lrf"},
      {"up\u2028down\u2029", "updown"},
      {"l\u200Er\u200Fa\u061Cm", "lram"},                        // the marks
      {"\u200D\u061B\u2010", "\u200D\u061B\u2010"},              // and their neighbours stay
      {"\u2027\u202F\u2065\u206A", "\u2027\u202F\u2065\u206A"},  // their neighbours stay
      {"bad \xC2 byte \xE2\x80", "bad \xC2 byte \xE2\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StripRelayControls(c.text), c.want);
  }
}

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
    for (size_t i = 0; i < std::size(kIds); ++i) {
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

  // Relayed(i) once it holds at least `n` commands: the relay sends on
  // threads of its own, one target's lines in order, so a later line that
  // arrived also shows that no earlier one is still on its way.
  std::vector<std::string> AwaitRelayed(size_t i, size_t n) const {
    const bool came =
        testing::Eventually([&] { return Relayed(i).size() >= n; }, testing::kSettleTimeout);
    EXPECT_TRUE(came) << "server " << kIds[i] << " got " << Relayed(i).size() << " of " << n
                      << " relayed lines";
    return Relayed(i);
  }

  // How often server `i` was sent `command`.
  size_t CountOf(size_t i, std::string_view command) const {
    const std::vector<std::string> all = ark_[i]->Commands();
    return static_cast<size_t>(std::count(all.begin(), all.end(), command));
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
  EXPECT_THAT(AwaitRelayed(1, 1), ElementsAre("ServerChat [Server a] Alice: hello cluster"));
  EXPECT_THAT(AwaitRelayed(2, 1), ElementsAre("ServerChat [Server a] Alice: hello cluster"));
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
  // Bob's line is the first that reaches a: nothing else was on its way.
  ark_[1]->Say("Bob", "", "here");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(AwaitRelayed(0, 1), ElementsAre("ServerChat [Server b] Bob: here"));
  EXPECT_EQ(Relayed(1).size(), 1u);
}

TEST_F(RelayTest, TheGroupsFormatAndTheCleanedCutText) {
  ASSERT_NO_FATAL_FAILURE(
      Start([](config::Config& c) { c.chat_relay[0].format = "<{server}> {name} | {text}"; }));
  ark_[1]->Say("Bob", "", std::string(500, 'x'));
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  std::vector<std::string> got = AwaitRelayed(0, 1);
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
  ASSERT_TRUE(
      mgr_->Bans()
          .Add(Ban{.steam_id = kCarol, .by = "moderator", .at = clock_.Now(), .servers = {"c"}})
          .ok());
  ASSERT_TRUE(
      mgr_->Bans()
          .Add(Ban{.steam_id = kBob, .by = "moderator", .at = clock_.Now(), .servers = {"c"}})
          .ok());
  ark_[2]->Say("Carol", "", "let me out");
  ark_[1]->Say("Bob", "", "hi all");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(AwaitRelayed(0, 1), ElementsAre("ServerChat [Server b] Bob: hi all"));
  // Alice's next line is the first that b and c hear.
  ark_[0]->Say("Alice", "", "sorry");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(AwaitRelayed(1, 1), ElementsAre("ServerChat [Server a] Alice: sorry"));
  EXPECT_THAT(AwaitRelayed(2, 1), ElementsAre("ServerChat [Server a] Alice: sorry"));
}

TEST_F(RelayTest, AnOfflineTargetIsSkipped) {
  ark_[2]->Stop();
  ASSERT_NO_FATAL_FAILURE(Start());
  // c answers again, but its loop has not polled it since: still offline,
  // so it gets nothing, and nothing waits for it.
  ASSERT_TRUE(ark_[2]->Start().ok());
  ark_[0]->Say("Alice", "", "where is c?");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(AwaitRelayed(1, 1), ElementsAre("ServerChat [Server a] Alice: where is c?"));
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(ark_[2]->Commands(), IsEmpty());
}

TEST_F(RelayTest, AtMostFiveLinesASecondPerTargetTheRestCounted) {
  ASSERT_NO_FATAL_FAILURE(Start());
  for (int i = 0; i < 8; ++i) ark_[0]->Say("Alice", "", "line " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_EQ(AwaitRelayed(1, 5).back(), "ServerChat [Server a] Alice: line 4");
  EXPECT_EQ(AwaitRelayed(2, 5).size(), 5u);
  const std::string metrics = mgr_->Metrics("test");
  EXPECT_THAT(metrics, HasSubstr("# TYPE tidewatch_chat_relay_dropped_total counter\n"));
  EXPECT_THAT(metrics, HasSubstr("tidewatch_chat_relay_dropped_total{server=\"b\"} 3\n"));
  EXPECT_THAT(metrics, HasSubstr("tidewatch_chat_relay_dropped_total{server=\"c\"} 3\n"));
  // A second later the target takes lines again.
  ark_[0]->Say("Alice", "", "later");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  const std::vector<std::string> b = AwaitRelayed(1, 6);
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(b.back(), "ServerChat [Server a] Alice: later");
}

TEST_F(RelayTest, ATargetDeafToServerChatNeverHoldsUpTheSource) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // b reads the relayed line and never answers it, but answers the rest.
  const std::string line = "ServerChat [Server a] Alice: anyone there?";
  ark_[1]->ScriptCommand(line, fakeark::Reply());
  for (int i = 0; i < kRelayLinesPerSecond; ++i) ark_[0]->Say("Alice", "", "anyone there?");
  // The source's loop is back asleep at once, though b has not answered.
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_EQ(AwaitRelayed(2, kRelayLinesPerSecond).size(), size_t{kRelayLinesPerSecond});
  EXPECT_GE(AwaitRelayed(1, 1).size(), 1u);
  // Its next poll comes on time and sees who joined.
  ark_[0]->AddPlayer("Eve", kEve);
  clock_.Advance(std::chrono::seconds(kLongPeriod));
  ASSERT_TRUE(clock_.Settle(kSleepers)) << "the manager did not settle";
  EXPECT_EQ(CountOf(0, "ListPlayers"), 2u);
  EXPECT_EQ(mgr_->Sessions().ForPlayer(kEve, std::nullopt, 10).size(), 1u);
  ark_[1]->Stop();  // Ends the send in progress at once.
}

TEST_F(RelayTest, AFullSendQueueDropsAndCountsTheLine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const std::string spam = "ServerChat [Server a] Alice: spam";
  ark_[1]->ScriptCommand(spam, fakeark::Reply());
  auto burst = [&] {
    for (int i = 0; i < kRelayLinesPerSecond; ++i) ark_[0]->Say("Alice", "", "spam");
    ChatTick();
  };
  ASSERT_NO_FATAL_FAILURE(burst());
  // b's sender now waits for the answer to its first line (for the send
  // time-out) while the next lines queue up behind it.
  ASSERT_EQ(AwaitRelayed(1, 1).size(), 1u);
  // c answers; each burst waits until c had the one before, so that only a
  // silent target's queue can fill, however slow the machine.
  for (size_t i = 1; i < 4; ++i) {
    ASSERT_EQ(AwaitRelayed(2, i * kRelayLinesPerSecond).size(), i * kRelayLinesPerSecond);
    ASSERT_NO_FATAL_FAILURE(burst());
  }
  const size_t lines = 4 * kRelayLinesPerSecond;
  // With b silent, one line is in flight and kRelayQueueLines wait; the rest
  // are dropped. On a slow machine a send may time out during the bursts and
  // free one place for each time-out, so a drop or two fewer is still right.
  const size_t most = lines - 1 - kRelayQueueLines;
  const std::string metrics = mgr_->Metrics("test");
  const std::string key = "tidewatch_chat_relay_dropped_total{server=\"b\"} ";
  const size_t at = metrics.find(key);
  ASSERT_NE(at, std::string::npos) << metrics;
  const size_t dropped = std::stoul(metrics.substr(at + key.size()));
  EXPECT_GE(dropped, most - 2);
  EXPECT_LE(dropped, most);
  EXPECT_THAT(metrics, Not(HasSubstr("tidewatch_chat_relay_dropped_total{server=\"c\"}")));
  // c, answering, had every line.
  EXPECT_EQ(AwaitRelayed(2, lines).size(), lines);
  ark_[1]->Stop();
}

TEST_F(RelayTest, ATargetLeavingTheGroupHasItsSenderEnded) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ark_[0]->Say("Alice", "", "hi");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  ASSERT_EQ(AwaitRelayed(2, 1).size(), 1u);
  // c's sender has a connection of its own beside c's watch loop's.
  EXPECT_EQ(ark_[2]->Counts().open_connections, 2u);

  ASSERT_TRUE(holder_
                  ->Update([](config::Config& c) {
                    c.chat_relay[0].servers = {"a", "b"};
                    return Status();
                  })
                  .ok());
  mgr_->Reload();
  EXPECT_TRUE(testing::Eventually([&] { return ark_[2]->Counts().open_connections == 1; },
                                  testing::kSettleTimeout));
  ark_[0]->Say("Alice", "", "just b now");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_EQ(AwaitRelayed(1, 2).back(), "ServerChat [Server a] Alice: just b now");
  EXPECT_EQ(Relayed(2).size(), 1u);
}

// The relay's senders use connections of their own; a line that a target
// refuses counts against it in tidewatch_rcon_errors_total all the same.
TEST_F(RelayTest, ARelayedLineThatATargetRefusesIsCountedAgainstIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // b's watch loop stays signed in; a new connection is refused.
  ark_[1]->RefuseAllPasswords(true);
  ark_[0]->Say("Alice", "Rex", "anyone there?");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(AwaitRelayed(2, 1), ElementsAre("ServerChat [Server a] Alice: anyone there?"));
  const std::string key = "tidewatch_rcon_errors_total{server=\"b\"} 1\n";
  EXPECT_TRUE(testing::Eventually(
      [&] { return mgr_->Metrics("v1").find(key) != std::string::npos; }, testing::kSettleTimeout))
      << mgr_->Metrics("v1");
  EXPECT_THAT(mgr_->Metrics("v1"), Not(HasSubstr("tidewatch_rcon_errors_total{server=\"c\"}")));
  EXPECT_THAT(Relayed(1), IsEmpty());
}

// A game that echoes a relayed line as plain chat, "[Server a] Alice: hi",
// which reads like a player's line: the relayer knows it as its own and
// relays it no further, where each echo would once have gone round again.
TEST_F(RelayTest, AnEchoThatReadsLikeAPlayersLineIsNotRelayed) {
  for (auto& s : ark_) s->EchoServerChatPlain(true);
  ASSERT_NO_FATAL_FAILURE(Start());
  ark_[0]->Say("Alice", "", "hello");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  const std::string hello = "ServerChat [Server a] Alice: hello";
  ASSERT_THAT(AwaitRelayed(1, 1), ElementsAre(hello));
  ASSERT_THAT(AwaitRelayed(2, 1), ElementsAre(hello));
  // b and c read the echo now.
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  // Bob's line is the first that reaches a, and the second that reaches c.
  ark_[1]->Say("Bob", "", "ping");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  const std::string ping = "ServerChat [Server b] Bob: ping";
  EXPECT_THAT(AwaitRelayed(0, 1), ElementsAre(ping));
  EXPECT_THAT(AwaitRelayed(2, 2), ElementsAre(hello, ping));
  EXPECT_THAT(Relayed(1), ElementsAre(hello));

  // The same words said by a player of c later on are his own line.
  ark_[2]->Say("[Server a] Alice", "", "hello");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_EQ(AwaitRelayed(1, 2).back(), "ServerChat [Server c] [Server a] Alice: hello");
}

TEST_F(RelayTest, InvisibleControlsAreStrippedFromTheRelayedLine) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ark_[0]->Say("Al\u202Eice", "", "one\u2028two\u0085 \u2066three\u2069");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(AwaitRelayed(1, 1), ElementsAre("ServerChat [Server a] Alice: onetwo three"));
}

// A banned player whom no poll has seen online yet is known by the name
// his ban carries.
TEST_F(RelayTest, ASpeakerNobodyKnowsOnlineIsCheckedByTheNameOfHisBan) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const WallTime now = clock_.Now();
  ASSERT_TRUE(
      mgr_->Bans().Add(Ban{.steam_id = kRex, .name = "Mal", .by = "moderator", .at = now}).ok());
  ASSERT_TRUE(
      mgr_->Bans()
          .Add(Ban{.steam_id = kEve, .name = "Eve", .by = "moderator", .at = now, .servers = {"c"}})
          .ok());
  ASSERT_TRUE(mgr_->Bans()
                  .Add(Ban{.steam_id = testing::kAnn,
                           .name = "Ann",
                           .by = "moderator",
                           .at = now - std::chrono::hours(2),
                           .expires = now - std::chrono::hours(1)})
                  .ok());
  ark_[0]->Say("Mal", "", "spam from a banned player");
  ark_[0]->Say("Eve", "", "hi from a");
  ark_[0]->Say("Ann", "", "free again");
  ark_[0]->Say("Alice", "", "last");
  ASSERT_NO_FATAL_FAILURE(ChatTick());
  EXPECT_THAT(AwaitRelayed(1, 3), ElementsAre("ServerChat [Server a] Eve: hi from a",
                                              "ServerChat [Server a] Ann: free again",
                                              "ServerChat [Server a] Alice: last"));
  EXPECT_THAT(AwaitRelayed(2, 2), ElementsAre("ServerChat [Server a] Ann: free again",
                                              "ServerChat [Server a] Alice: last"));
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
