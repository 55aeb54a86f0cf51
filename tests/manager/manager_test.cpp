#include "manager/manager.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fakeark/fakeark.h"
#include "manager/ban_db.h"
#include "manager/hub.h"
#include "manager/metrics.h"
#include "manager/player_db.h"
#include "manager/session_log.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/players.h"
#include "support/scratch.h"

namespace tw::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Eventually;
using testing::ReadWhole;
using testing::TempDir;
using testing::WriteWhole;

using testing::kAnn;
using testing::kBob;
using testing::kRex;

// Periods long enough that no watch loop wakes by itself: each polls once
// when it starts and then sleeps on the manual clock until a test advances
// it that far, so the number of polls and connections is known.
constexpr int64_t kLongPeriod = 24 * 3600;
// Background tasks that sleep on the manager's clock: the scheduler and
// housekeeping (the notifier waits on its subscription instead).
constexpr int kClockSleepers = 2;

// A generous bound on waits for what the manager's threads do.
constexpr auto kGenerousWait = 30s;

std::vector<std::string> ids(const std::vector<View>& views) {
  std::vector<std::string> out;
  for (const View& v : views) out.push_back(v.id);
  return out;
}

// Each test gets a fresh directory holding the configuration file and the
// data directory, a manual clock and simulated servers made on demand.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto holder = config::Holder::Load((root_ / "tidewatch.json").string());
    ASSERT_TRUE(holder.ok()) << holder.error().message();
    holder_ = std::move(*holder);
    configure([&](config::Config& c) {
      c.data_dir = data_.string();
      c.poll_seconds = kLongPeriod;
      c.chat_seconds = kLongPeriod;
    });
  }

  void TearDown() override {
    if (mgr_ && !waited_) stopAndWait();
    mgr_.reset();
    fakes_.clear();
  }

  void configure(const std::function<void(config::Config&)>& change) {
    Status st = holder_->Update([&](config::Config& c) {
      change(c);
      return Status();
    });
    ASSERT_TRUE(st.ok()) << st.message();
  }

  // A simulated server, kept until the test ends.
  fakeark::Server& fake(std::string name, fakeark::Options opt = {}) {
    opt.name = name;
    auto s = fakeark::Server::Start(std::move(opt));
    EXPECT_TRUE(s.ok()) << s.error().message();
    auto& ref = *s.value();
    fakes_[name] = std::move(*s);
    return ref;
  }

  // The settings of a watched server `id` for the simulated server `f`,
  // asking its query port when `query` is set.
  static config::Server watch(std::string id, const fakeark::Server& f, bool query = false) {
    return config::Server{.id = std::move(id),
                          .name = "",
                          .host = "127.0.0.1",
                          .rcon_port = f.RconPort(),
                          .password = "secret",
                          .query_port = query ? f.QueryPort() : 0};
  }

  void setServers(std::vector<config::Server> servers) {
    configure([&](config::Config& c) { c.servers = servers; });
  }

  Manager& start() {
    auto m = Manager::New(*holder_, clock_);
    EXPECT_TRUE(m.ok()) << m.error().message();
    mgr_ = std::move(*m);
    mgr_->Start(stop_.get_token());
    return *mgr_;
  }

  // Waits until every watch loop has made its first poll and gone to sleep,
  // and the background tasks that sleep on the clock (the scheduler and
  // housekeeping) sleep too.
  void settle(int loops) { ASSERT_TRUE(clock_.WaitForSleepers(loops + kClockSleepers, 30s)); }

  // Fires the cancellation and collects everything.
  void stopAndWait() {
    stop_.request_stop();
    mgr_->Wait();
    waited_ = true;
  }

  TempDir tmp_{"tw-manager"};
  const fs::path root_ = tmp_.path();
  const fs::path data_ = root_ / "data";
  tw::testing::ManualClock clock_;
  std::unique_ptr<config::Holder> holder_;
  std::map<std::string, std::unique_ptr<fakeark::Server>> fakes_;
  std::stop_source stop_;
  std::unique_ptr<Manager> mgr_;
  bool waited_ = false;
};

TEST_F(ManagerTest, ReloadWithoutChangeKeepsEveryLoop) {
  auto& fa = fake("a");
  auto& fb = fake("b");
  setServers({watch("a", fa), watch("b", fb)});
  Manager& m = start();
  settle(2);
  auto a = m.FindInstance("a");
  auto b = m.FindInstance("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const View before = a->CurrentView();
  ASSERT_TRUE(before.state.online);

  m.Reload();
  // Rewriting the file with the same settings changes nothing either.
  configure([](config::Config&) {});
  m.Reload();

  EXPECT_EQ(m.FindInstance("a"), a);
  EXPECT_EQ(m.FindInstance("b"), b);
  EXPECT_EQ(a->CurrentView(), before);
  EXPECT_EQ(fa.Counts().connections, 1u);
  EXPECT_EQ(fb.Counts().connections, 1u);
  EXPECT_EQ(fa.Commands(), std::vector<std::string>{"ListPlayers"});
}

TEST_F(ManagerTest, EditReplacesOnlyThatServersLoop) {
  auto& fa = fake("a");
  auto& fb = fake("b");
  setServers({watch("a", fa), watch("b", fb)});
  Manager& m = start();
  settle(2);
  auto a = m.FindInstance("a");
  auto old_b = m.FindInstance("b");
  ASSERT_NE(old_b, nullptr);

  configure([](config::Config& c) { c.servers[1].name = "Bee"; });
  m.Reload();

  auto new_b = m.FindInstance("b");
  ASSERT_NE(new_b, nullptr);
  EXPECT_NE(new_b, old_b);
  EXPECT_EQ(new_b->Settings().name, "Bee");
  EXPECT_EQ(m.FindInstance("a"), a);
  settle(2);  // The new loop has polled.
  EXPECT_EQ(fa.Counts().connections, 1u);
  EXPECT_EQ(fb.Counts().connections, 2u);
  // The old loop's connection was closed; only the new one stays open.
  EXPECT_TRUE(Eventually([&] { return fb.Counts().open_connections == 1; }, kGenerousWait));
  EXPECT_EQ(fa.Counts().open_connections, 1u);
  EXPECT_EQ(m.Views().at(1).name, "Bee");
}

TEST_F(ManagerTest, EveryFieldOfAServerCounts) {
  auto& fa = fake("a");
  const config::Server base = watch("a", fa, true);
  struct Case {
    std::string name;
    std::function<void(config::Server&)> change;
    bool same;
  };
  const Case cases[] = {
      {"identical", [](config::Server&) {}, true},
      {"id", [](config::Server& s) { s.id = "b"; }, false},
      {"name", [](config::Server& s) { s.name = "Other"; }, false},
      {"host", [](config::Server& s) { s.host = "localhost"; }, false},
      {"rcon_port", [](config::Server& s) { s.rcon_port += 1; }, false},
      {"password", [](config::Server& s) { s.password = "other"; }, false},
      {"query_port", [](config::Server& s) { s.query_port = 0; }, false},
      {"start_command", [](config::Server& s) { s.start_command = "start.sh"; }, false},
      {"auto_start", [](config::Server& s) { s.auto_start = true; }, false},
      {"auto_start_sec", [](config::Server& s) { s.auto_start_sec = 120; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Server other = base;
    c.change(other);
    EXPECT_EQ(SameServer(base, other), c.same);
  }
}

TEST_F(ManagerTest, RemovalEndsTheLoopBeforeReloadReturns) {
  auto& fa = fake("a");
  auto& fb = fake("b");
  setServers({watch("a", fa), watch("b", fb)});
  Manager& m = start();
  settle(2);
  ASSERT_EQ(fb.Counts().open_connections, 1u);

  configure([](config::Config& c) { c.servers.pop_back(); });
  m.Reload();

  EXPECT_EQ(m.FindInstance("b"), nullptr);
  EXPECT_NE(m.FindInstance("a"), nullptr);
  EXPECT_EQ(ids(m.Views()), std::vector<std::string>{"a"});
  // The loop has ended and closed its connection; nothing opens a new one.
  EXPECT_TRUE(Eventually([&] { return fb.Counts().open_connections == 0; }, kGenerousWait));
  EXPECT_EQ(fb.Counts().connections, 1u);
  EXPECT_TRUE(clock_.WaitForSleepers(1 + kClockSleepers));
}

TEST_F(ManagerTest, AddedServerGetsALoop) {
  auto& fa = fake("a");
  auto& fb = fake("b");
  setServers({watch("a", fa)});
  Manager& m = start();
  settle(1);
  auto a = m.FindInstance("a");
  EXPECT_EQ(m.FindInstance("b"), nullptr);

  configure([&](config::Config& c) { c.servers.insert(c.servers.begin(), watch("b", fb)); });
  m.Reload();
  EXPECT_EQ(m.FindInstance("a"), a);
  ASSERT_NE(m.FindInstance("b"), nullptr);
  EXPECT_EQ(ids(m.Views()), (std::vector<std::string>{"b", "a"}));
  settle(2);
  EXPECT_EQ(fb.Counts().connections, 1u);
}

TEST_F(ManagerTest, ViewsFollowTheConfigurationOrder) {
  auto& fa = fake("a");
  auto& fb = fake("b");
  auto& fc = fake("c");
  setServers({watch("c", fc), watch("a", fa), watch("b", fb)});
  Manager& m = start();
  settle(3);
  EXPECT_EQ(ids(m.Views()), (std::vector<std::string>{"c", "a", "b"}));
  std::map<std::string, std::shared_ptr<tw::manager::Instance>> loops;
  for (const char* id : {"a", "b", "c"}) loops[id] = m.FindInstance(id);

  // Reordering the list changes no server's settings: the loops stay.
  configure([](config::Config& c) { std::swap(c.servers[0], c.servers[2]); });
  m.Reload();
  EXPECT_EQ(ids(m.Views()), (std::vector<std::string>{"b", "a", "c"}));
  for (const auto& [id, in] : loops) EXPECT_EQ(m.FindInstance(id), in) << id;
  // Views are the loops' own.
  EXPECT_EQ(m.Views().at(0), loops["b"]->CurrentView());
}

TEST_F(ManagerTest, WaitStopsLoopsFlushesPlayersAndClosesTheHub) {
  auto& fa = fake("a");
  fa.AddPlayer("Rex", kRex);
  fa.AddPlayer("Ann", kAnn);
  setServers({watch("a", fa)});
  Manager& m = start();
  settle(1);
  ASSERT_EQ(m.Views().at(0).state.players.size(), 2u);
  EXPECT_FALSE(fs::exists(data_ / kPlayersFile));

  stopAndWait();

  const std::string players = ReadWhole(data_ / kPlayersFile);
  EXPECT_NE(players.find(kRex), std::string::npos) << players;
  EXPECT_NE(players.find(kAnn), std::string::npos) << players;
  EXPECT_EQ(m.FindInstance("a"), nullptr);
  EXPECT_TRUE(m.Views().empty());
  EXPECT_TRUE(Eventually([&] { return fa.Counts().open_connections == 0; }, kGenerousWait));
  EXPECT_EQ(fa.Counts().connections, 1u);

  // The event log is closed: later events are kept in memory only.
  const auto log_size = fs::file_size(data_ / kLogName);
  m.Audit("", "alice", "after the end");
  EXPECT_EQ(fs::file_size(data_ / kLogName), log_size);
  EXPECT_EQ(m.EventHub().Recent("", {}, "", 0, 1).at(0).message, "after the end");

  // A Reload after the end starts nothing.
  m.Reload();
  EXPECT_EQ(m.FindInstance("a"), nullptr);
}

TEST_F(ManagerTest, WaitWithoutStartOrServers) {
  auto m = Manager::New(*holder_, clock_);
  ASSERT_TRUE(m.ok()) << m.error().message();
  (*m)->Wait();
  EXPECT_TRUE((*m)->Views().empty());
  EXPECT_TRUE(fs::is_directory(data_));
}

TEST_F(ManagerTest, HousekeepingFlushesEveryThirtySeconds) {
  auto& fa = fake("a");
  fa.AddPlayer("Rex", kRex);
  setServers({watch("a", fa)});
  Manager& m = start();
  settle(1);

  // Nothing is due before the first tick, 30 s after Start.
  clock_.Advance(29s);
  EXPECT_TRUE(clock_.WaitForSleepers(1 + kClockSleepers));
  EXPECT_FALSE(fs::exists(data_ / kPlayersFile));

  clock_.Advance(1s);
  ASSERT_TRUE(Eventually([&] { return fs::exists(data_ / kPlayersFile); }, kGenerousWait));
  EXPECT_NE(ReadWhole(data_ / kPlayersFile).find(kRex), std::string::npos);

  m.Players().Seen(kRex, "Rex the Second", "a", 0s, false);
  clock_.Advance(30s);
  EXPECT_TRUE(Eventually(
      [&] { return ReadWhole(data_ / kPlayersFile).find("Rex the Second") != std::string::npos; },
      kGenerousWait));
}

TEST_F(ManagerTest, HousekeepingCheckpointsTheOpenSessions) {
  Manager& m = start();
  settle(0);
  m.Sessions().Joined("a", kRex, "Rex", clock_.Now());
  const fs::path checkpoint = data_ / kOpenSessionsFile;
  clock_.Advance(30s);
  ASSERT_TRUE(Eventually(
      [&] {
        return fs::exists(checkpoint) && ReadWhole(checkpoint).find(kRex) != std::string::npos;
      },
      kGenerousWait));

  // A stop closes the session and empties the checkpoint.
  stopAndWait();
  EXPECT_EQ(ReadWhole(checkpoint).find(kRex), std::string::npos);
  EXPECT_NE(ReadWhole(data_ / kSessionsFile).find(kRex), std::string::npos);
}

// Reaching a store's cap for a server is counted record by record and told
// once as an error event; here through players.json of an older Tidewatch
// holding two records of server a more than the cap.
TEST_F(ManagerTest, AFullStoreCountsWhatItDropsAndPublishesOneError) {
  const std::string seen = FormatRFC3339(clock_.Now());
  std::string file = "[";
  for (size_t i = 0; i < kPlayersPerServer + 2; ++i) {
    file += fmt::format(
        R"({}{{"steam_id":"{}","name":"P","first_seen":"{}","last_seen":"{}","seconds":0,)"
        R"("joins":0,"last_server":"a"}})",
        i == 0 ? "" : ",", 76561199000000000 + i, seen, seen);
  }
  file += "]";
  fs::create_directories(data_);
  WriteWhole(data_ / kPlayersFile, file);

  Manager& m = start();
  settle(0);
  EXPECT_EQ(m.Players().List().size(), kPlayersPerServer);
  auto events = m.EventHub().Recent("", {}, "", 0, 10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, kEventError);
  EXPECT_EQ(events[0].server, "a");
  EXPECT_EQ(events[0].actor, "tidewatch");
  EXPECT_EQ(events[0].message,
            "The player store is full for this server (50000 players): the least recently seen "
            "player without notes, watch mark or ban makes room for each new one");
  const std::string metrics = m.Metrics("v1");
  EXPECT_NE(metrics.find("tidewatch_store_capped_total{server=\"a\",store=\"players\"} 2\n"),
            std::string::npos)
      << metrics;
}

TEST_F(ManagerTest, AuditPublishesAnAuditEvent) {
  Manager& m = start();
  settle(0);
  m.Audit("island", "alice", "Server island edited");
  m.Audit("", "token:ci", "User bob added");
  auto events = m.EventHub().Recent("", {}, "", 0, 10);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].type, kEventAudit);
  EXPECT_EQ(events[0].server, "");
  EXPECT_EQ(events[0].actor, "token:ci");
  EXPECT_EQ(events[0].message, "User bob added");
  EXPECT_EQ(events[1].server, "island");
  EXPECT_EQ(events[1].actor, "alice");
  EXPECT_EQ(events[1].message, "Server island edited");
  EXPECT_EQ(events[1].time, clock_.Now());
}

TEST_F(ManagerTest, NewFailsWithTheStoreOrHubError) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;   // Given the data directory.
    std::function<Status(const fs::path&)> direct;  // The error of the failing part alone.
  };
  const Case cases[] = {
      {"data directory is a file", [](const fs::path& d) { WriteWhole(d, "x"); },
       [this](const fs::path& d) { return Hub::Open(d, clock_).error(); }},
      {"players.json malformed",
       [](const fs::path& d) {
         fs::create_directories(d);
         WriteWhole(d / kPlayersFile, "[");
       },
       [this](const fs::path& d) { return PlayerDB::Open(d, clock_).error(); }},
      {"bans.json malformed",
       [](const fs::path& d) {
         fs::create_directories(d);
         WriteWhole(d / kBansFile, "{\"steam_id\": 1}");
       },
       [this](const fs::path& d) { return BanDB::Open(d, clock_).error(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    c.prepare(data_);
    const Status want = c.direct(data_);
    ASSERT_FALSE(want.ok());
    auto m = Manager::New(*holder_, clock_);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error(), want);
  }
}

TEST_F(ManagerTest, DataDirectoryFixedAtCreation) {
  auto& fa = fake("a");
  fa.AddPlayer("Rex", kRex);
  setServers({watch("a", fa)});
  Manager& m = start();
  settle(1);
  configure([&](config::Config& c) { c.data_dir = (root_ / "elsewhere").string(); });
  m.Reload();
  stopAndWait();
  EXPECT_TRUE(fs::exists(data_ / kPlayersFile));
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(ManagerTest, MetricsOfLiveServers) {
  auto& fb = fake("b");  // Answers the information query.
  fb.AddPlayer("Rex", kRex);
  fb.AddPlayer("Ann", kAnn);
  fb.SetMaxPlayers(70);
  auto& fa = fake("a", {.query_port = fakeark::kNoQuery});  // No query port at all.
  fa.AddPlayer("Bob", kBob);
  auto& fc = fake("c");  // Down: offline from the first poll.
  fc.Stop();
  auto& fd = fake("d");  // Its query port never answers.
  fd.HangQuery(true);
  setServers({watch("b", fb, true), watch("a", fa), watch("c", fc, true), watch("d", fd, true)});
  const WallTime started = clock_.Now();
  Manager& m = start();
  settle(4);

  // The watch loops measure round trips on the manual clock, which stands
  // still during a poll: every round trip is 0 ms.
  clock_.SetWall(started + 1h + 999ms);
  const std::string gauges = RenderMetrics(m.Views(), clock_.Now());
  EXPECT_EQ(gauges.substr(gauges.find("tidewatch_server_up{")),
            "tidewatch_server_up{server=\"a\"} 1\n"
            "tidewatch_players{server=\"a\"} 1\n"
            "tidewatch_rcon_rtt_ms{server=\"a\"} 0\n"
            "tidewatch_rcon_rtt_seconds{server=\"a\"} 0\n"
            "tidewatch_uptime_seconds{server=\"a\"} 3600\n"
            "tidewatch_restart_pending{server=\"a\"} 0\n"
            "tidewatch_server_up{server=\"b\"} 1\n"
            "tidewatch_players{server=\"b\"} 2\n"
            "tidewatch_rcon_rtt_ms{server=\"b\"} 0\n"
            "tidewatch_rcon_rtt_seconds{server=\"b\"} 0\n"
            "tidewatch_players_max{server=\"b\"} 70\n"
            "tidewatch_uptime_seconds{server=\"b\"} 3600\n"
            "tidewatch_restart_pending{server=\"b\"} 0\n"
            "tidewatch_server_query_up{server=\"b\"} 1\n"
            "tidewatch_server_up{server=\"c\"} 0\n"
            "tidewatch_players{server=\"c\"} 0\n"
            "tidewatch_rcon_rtt_ms{server=\"c\"} 0\n"
            "tidewatch_rcon_rtt_seconds{server=\"c\"} 0\n"
            "tidewatch_restart_pending{server=\"c\"} 0\n"
            "tidewatch_server_query_up{server=\"c\"} 0\n"
            "tidewatch_server_up{server=\"d\"} 1\n"
            "tidewatch_players{server=\"d\"} 0\n"
            "tidewatch_rcon_rtt_ms{server=\"d\"} 0\n"
            "tidewatch_rcon_rtt_seconds{server=\"d\"} 0\n"
            "tidewatch_uptime_seconds{server=\"d\"} 3600\n"
            "tidewatch_restart_pending{server=\"d\"} 0\n"
            "tidewatch_server_query_up{server=\"d\"} 0\n");
  const std::string metrics = m.Metrics("v9.8.7");
  EXPECT_TRUE(metrics.starts_with(RenderBuildInfo("v9.8.7") + gauges)) << metrics;
  // The counters follow the gauges: answered and failed polls, the failures
  // of the server that is down, and the process's own numbers at the end.
  for (const char* sample : {"tidewatch_polls_total{server=\"a\",result=\"ok\"} ",
                             "tidewatch_polls_total{server=\"c\",result=\"failed\"} ",
                             "tidewatch_rcon_errors_total{server=\"c\"} ",
                             "\nprocess_resident_memory_bytes ", "\nprocess_start_time_seconds "}) {
    EXPECT_NE(metrics.find(sample), std::string::npos) << sample << "\n" << metrics;
  }
  EXPECT_EQ(metrics.find("tidewatch_rcon_errors_total{server=\"a\"}"), std::string::npos);
}

TEST_F(ManagerTest, MetricsWithoutServers) {
  Manager& m = start();
  settle(0);
  EXPECT_TRUE(m.Metrics("v1").starts_with(RenderBuildInfo("v1") + RenderMetrics({}, clock_.Now())));
}

// Reloads racing each other and readers of the table: whatever order they
// run in, once every change has been reloaded the loops match the file.
TEST_F(ManagerTest, ConcurrentReloadsEndMatchingTheConfiguration) {
  std::vector<fakeark::Server*> fakes;
  for (const char* id : {"a", "b", "c", "d"}) fakes.push_back(&fake(id));
  auto all = [&] {
    std::vector<config::Server> out;
    for (size_t i = 0; i < fakes.size(); ++i) {
      out.push_back(watch(std::string(1, static_cast<char>('a' + i)), *fakes[i]));
    }
    return out;
  };
  setServers(all());
  Manager& m = start();

  std::atomic<bool> done{false};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        (void)m.Views();
        (void)m.Metrics("v0");
        (void)m.FindInstance("b");
      }
    });
  }
  {
    std::vector<std::jthread> reloaders;
    for (int t = 0; t < 3; ++t) {
      reloaders.emplace_back([&, t] {
        for (int i = 0; i < 8; ++i) {
          // Each step keeps a different subset, sometimes with a new name.
          configure([&](config::Config& c) {
            c.servers.clear();
            auto servers = all();
            for (size_t k = 0; k < servers.size(); ++k) {
              if ((k + static_cast<size_t>(i + t)) % 3 == 0) continue;
              if ((i + t) % 2 == 0) servers[k].name = "N" + std::to_string(i);
              c.servers.push_back(servers[k]);
            }
          });
          m.Reload();
        }
      });
    }
  }
  done = true;
  readers.clear();

  const config::Config cfg = holder_->Get();
  std::vector<std::string> want;
  for (const auto& s : cfg.servers) want.push_back(s.id);
  EXPECT_EQ(ids(m.Views()), want);
  for (const auto& s : cfg.servers) {
    auto in = m.FindInstance(s.id);
    ASSERT_NE(in, nullptr) << s.id;
    EXPECT_TRUE(SameServer(in->Settings(), s)) << s.id;
  }
  for (const char* id : {"a", "b", "c", "d"}) {
    bool configured = std::any_of(cfg.servers.begin(), cfg.servers.end(),
                                  [&](const config::Server& s) { return s.id == id; });
    EXPECT_EQ(m.FindInstance(id) != nullptr, configured) << id;
  }
}

}  // namespace
}  // namespace tw::manager
