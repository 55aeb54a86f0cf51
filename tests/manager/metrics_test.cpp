#include "manager/metrics.h"

#include "manager/metrics_counters.h"
#include "manager/metrics_process.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::manager {
namespace {

using namespace std::chrono_literals;

const WallTime kNow = WallTime(std::chrono::seconds(1'700'000'000));

constexpr char kTypes[] =
    "# HELP tidewatch_server_up Whether the server answered its last polls (1) or not (0).\n"
    "# TYPE tidewatch_server_up gauge\n"
    "# HELP tidewatch_players Players online on the server.\n"
    "# TYPE tidewatch_players gauge\n"
    "# HELP tidewatch_players_max Player slots the server reports.\n"
    "# TYPE tidewatch_players_max gauge\n"
    "# HELP tidewatch_rcon_rtt_ms Round trip of the last answered poll in milliseconds.\n"
    "# TYPE tidewatch_rcon_rtt_ms gauge\n"
    "# HELP tidewatch_rcon_rtt_seconds Round trip of the last answered poll in seconds.\n"
    "# TYPE tidewatch_rcon_rtt_seconds gauge\n"
    "# HELP tidewatch_uptime_seconds Seconds since the server came online.\n"
    "# TYPE tidewatch_uptime_seconds gauge\n"
    "# HELP tidewatch_restart_pending Whether a restart or shutdown is planned (1) or not (0).\n"
    "# TYPE tidewatch_restart_pending gauge\n"
    "# HELP tidewatch_server_query_up Whether the query port answered the last poll (1) or not "
    "(0).\n"
    "# TYPE tidewatch_server_query_up gauge\n";

std::vector<PlayerView> players(int n) {
  std::vector<PlayerView> out;
  for (int i = 0; i < n; ++i) {
    out.push_back({.player = {.name = "P" + std::to_string(i),
                              .steam_id = "7656119800000000" + std::to_string(i)}});
  }
  return out;
}

View online(std::string id, int n, int64_t rtt, std::chrono::nanoseconds up) {
  View v{.id = std::move(id)};
  v.state.online = true;
  v.state.since = kNow - up;
  v.state.last_seen = kNow;
  v.state.rtt_ms = rtt;
  v.state.players = players(n);
  return v;
}

ark::Info info(int max) {
  ark::Info i;
  i.name = "S";
  i.max_players = max;
  return i;
}

TEST(RenderMetricsTest, NoServersGiveTheHelpAndTypeLinesAlone) {
  EXPECT_EQ(RenderMetrics({}, kNow), kTypes);
}

TEST(RenderMetricsTest, OneServerPerCase) {
  struct Case {
    std::string name;
    View view;
    std::string lines;
  };
  View island = online("island", 12, 35, 1h);
  island.state.info = info(70);

  View offline{.id = "down"};
  offline.state.rtt_ms = 41;  // The last successful poll's, kept while offline.
  offline.state.offline_since = kNow - 5min;
  offline.state.last_seen = kNow - 6min;
  // Only an online server's list counts, whatever the state still holds.
  offline.state.players = players(3);

  View no_info = online("noinfo", 0, 3, 90s + 999ms);

  View pending = online("pending", 2, 8, 10min);
  pending.state.restart = RestartPlan{.at = kNow + 5min, .by = "alice", .reason = "update"};

  View shutdown{.id = "held"};
  shutdown.state.restart = RestartPlan{.at = kNow + 1min, .by = "bob", .stop = true};

  View unknown_since = online("nosince", 1, 2, 0s);
  unknown_since.state.since.reset();

  View future = online("future", 1, 2, -10s);  // The wall clock stepped back.

  // With a query port, whether it answered the last poll, from the health.
  View deaf_query = online("deafq", 0, 4, 1s);
  deaf_query.query_port = 27015;
  deaf_query.state.health = Health::kQueryDown;
  View deaf_rcon{.id = "deafr", .query_port = 27015};
  deaf_rcon.state.health = Health::kRconDown;

  const Case cases[] = {
      {"online with info for an hour", island,
       "tidewatch_server_up{server=\"island\"} 1\n"
       "tidewatch_players{server=\"island\"} 12\n"
       "tidewatch_rcon_rtt_ms{server=\"island\"} 35\n"
       "tidewatch_rcon_rtt_seconds{server=\"island\"} 0.035\n"
       "tidewatch_players_max{server=\"island\"} 70\n"
       "tidewatch_uptime_seconds{server=\"island\"} 3600\n"
       "tidewatch_restart_pending{server=\"island\"} 0\n"},
      {"offline", offline,
       "tidewatch_server_up{server=\"down\"} 0\n"
       "tidewatch_players{server=\"down\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"down\"} 41\n"
       "tidewatch_rcon_rtt_seconds{server=\"down\"} 0.041\n"
       "tidewatch_restart_pending{server=\"down\"} 0\n"},
      {"online without info, uptime truncated", no_info,
       "tidewatch_server_up{server=\"noinfo\"} 1\n"
       "tidewatch_players{server=\"noinfo\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"noinfo\"} 3\n"
       "tidewatch_rcon_rtt_seconds{server=\"noinfo\"} 0.003\n"
       "tidewatch_uptime_seconds{server=\"noinfo\"} 90\n"
       "tidewatch_restart_pending{server=\"noinfo\"} 0\n"},
      {"restart pending", pending,
       "tidewatch_server_up{server=\"pending\"} 1\n"
       "tidewatch_players{server=\"pending\"} 2\n"
       "tidewatch_rcon_rtt_ms{server=\"pending\"} 8\n"
       "tidewatch_rcon_rtt_seconds{server=\"pending\"} 0.008\n"
       "tidewatch_uptime_seconds{server=\"pending\"} 600\n"
       "tidewatch_restart_pending{server=\"pending\"} 1\n"},
      {"shutdown pending while offline", shutdown,
       "tidewatch_server_up{server=\"held\"} 0\n"
       "tidewatch_players{server=\"held\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"held\"} 0\n"
       "tidewatch_rcon_rtt_seconds{server=\"held\"} 0\n"
       "tidewatch_restart_pending{server=\"held\"} 1\n"},
      {"online without a since", unknown_since,
       "tidewatch_server_up{server=\"nosince\"} 1\n"
       "tidewatch_players{server=\"nosince\"} 1\n"
       "tidewatch_rcon_rtt_ms{server=\"nosince\"} 2\n"
       "tidewatch_rcon_rtt_seconds{server=\"nosince\"} 0.002\n"
       "tidewatch_restart_pending{server=\"nosince\"} 0\n"},
      {"since after now", future,
       "tidewatch_server_up{server=\"future\"} 1\n"
       "tidewatch_players{server=\"future\"} 1\n"
       "tidewatch_rcon_rtt_ms{server=\"future\"} 2\n"
       "tidewatch_rcon_rtt_seconds{server=\"future\"} 0.002\n"
       "tidewatch_uptime_seconds{server=\"future\"} 0\n"
       "tidewatch_restart_pending{server=\"future\"} 0\n"},
      {"online, its query port not answering", deaf_query,
       "tidewatch_server_up{server=\"deafq\"} 1\n"
       "tidewatch_players{server=\"deafq\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"deafq\"} 4\n"
       "tidewatch_rcon_rtt_seconds{server=\"deafq\"} 0.004\n"
       "tidewatch_uptime_seconds{server=\"deafq\"} 1\n"
       "tidewatch_restart_pending{server=\"deafq\"} 0\n"
       "tidewatch_server_query_up{server=\"deafq\"} 0\n"},
      {"offline over RCON, its query port answering", deaf_rcon,
       "tidewatch_server_up{server=\"deafr\"} 0\n"
       "tidewatch_players{server=\"deafr\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"deafr\"} 0\n"
       "tidewatch_rcon_rtt_seconds{server=\"deafr\"} 0\n"
       "tidewatch_restart_pending{server=\"deafr\"} 0\n"
       "tidewatch_server_query_up{server=\"deafr\"} 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RenderMetrics({c.view}, kNow), kTypes + c.lines);
  }
}

TEST(RenderMetricsTest, ServersSortedByIdAndGroupedByServer) {
  View b = online("b", 1, 5, 2s);
  View a{.id = "a"};
  View c = online("c", 0, 7, 3s);
  c.state.info = info(10);
  View a2 = online("a-2", 4, 6, 4s);  // "-" sorts before every letter.
  const std::string want = std::string(kTypes) +
                           "tidewatch_server_up{server=\"a\"} 0\n"
                           "tidewatch_players{server=\"a\"} 0\n"
                           "tidewatch_rcon_rtt_ms{server=\"a\"} 0\n"
                           "tidewatch_rcon_rtt_seconds{server=\"a\"} 0\n"
                           "tidewatch_restart_pending{server=\"a\"} 0\n"
                           "tidewatch_server_up{server=\"a-2\"} 1\n"
                           "tidewatch_players{server=\"a-2\"} 4\n"
                           "tidewatch_rcon_rtt_ms{server=\"a-2\"} 6\n"
                           "tidewatch_rcon_rtt_seconds{server=\"a-2\"} 0.006\n"
                           "tidewatch_uptime_seconds{server=\"a-2\"} 4\n"
                           "tidewatch_restart_pending{server=\"a-2\"} 0\n"
                           "tidewatch_server_up{server=\"b\"} 1\n"
                           "tidewatch_players{server=\"b\"} 1\n"
                           "tidewatch_rcon_rtt_ms{server=\"b\"} 5\n"
                           "tidewatch_rcon_rtt_seconds{server=\"b\"} 0.005\n"
                           "tidewatch_uptime_seconds{server=\"b\"} 2\n"
                           "tidewatch_restart_pending{server=\"b\"} 0\n"
                           "tidewatch_server_up{server=\"c\"} 1\n"
                           "tidewatch_players{server=\"c\"} 0\n"
                           "tidewatch_rcon_rtt_ms{server=\"c\"} 7\n"
                           "tidewatch_rcon_rtt_seconds{server=\"c\"} 0.007\n"
                           "tidewatch_players_max{server=\"c\"} 10\n"
                           "tidewatch_uptime_seconds{server=\"c\"} 3\n"
                           "tidewatch_restart_pending{server=\"c\"} 0\n";
  EXPECT_EQ(RenderMetrics({b, a, c, a2}, kNow), want);
}

TEST(RenderMetricsTest, BuildInfoCarriesTheVersion) {
  EXPECT_EQ(RenderBuildInfo("v0.1.1"),
            "# HELP tidewatch_build_info The running Tidewatch's version; always 1.\n"
            "# TYPE tidewatch_build_info gauge\n"
            "tidewatch_build_info{version=\"v0.1.1\"} 1\n");
}

TEST(CountersTest, EachFamilyHasItsLinesAndSamplesSortedByLabels) {
  Counters c;
  const std::string untouched = c.Render();
  for (const char* family : {"tidewatch_polls_total", "tidewatch_rcon_errors_total",
                             "tidewatch_events_total", "tidewatch_notify_failures_total",
                             "tidewatch_http_requests_total", "tidewatch_store_capped_total"}) {
    SCOPED_TRACE(family);
    EXPECT_NE(untouched.find(std::string("# TYPE ") + family + " counter\n"), std::string::npos);
    EXPECT_EQ(untouched.find(std::string(family) + "{"), std::string::npos);  // No sample yet.
  }

  c.CountPoll("b", true);
  c.CountPoll("a", false);
  c.CountPoll("b", true);
  c.CountRconError("a");
  c.CountEvent("join");
  c.CountEvent("chat");
  c.CountNotifyFailure("Ops \"desk\"\\1");  // Quoted as the exposition format wants.
  c.CountHttpRequest(404);
  c.CountHttpRequest(200);
  c.CountHttpRequest(200);
  c.CountStoreCapped("b", "sessions", 1);
  c.CountStoreCapped("a", "players", 3);
  c.CountStoreCapped("b", "sessions", 2);
  EXPECT_EQ(c.Render(),
            "# HELP tidewatch_polls_total Polls of a server's player list, by outcome (ok or "
            "failed).\n"
            "# TYPE tidewatch_polls_total counter\n"
            "tidewatch_polls_total{server=\"a\",result=\"failed\"} 1\n"
            "tidewatch_polls_total{server=\"b\",result=\"ok\"} 2\n"
            "# HELP tidewatch_rcon_errors_total RCON exchanges with a server that failed.\n"
            "# TYPE tidewatch_rcon_errors_total counter\n"
            "tidewatch_rcon_errors_total{server=\"a\"} 1\n"
            "# HELP tidewatch_events_total Events published, by type.\n"
            "# TYPE tidewatch_events_total counter\n"
            "tidewatch_events_total{type=\"chat\"} 1\n"
            "tidewatch_events_total{type=\"join\"} 1\n"
            "# HELP tidewatch_notify_failures_total Notifications that could not be delivered, "
            "by target.\n"
            "# TYPE tidewatch_notify_failures_total counter\n"
            "tidewatch_notify_failures_total{target=\"Ops \\\"desk\\\"\\\\1\"} 1\n"
            "# HELP tidewatch_http_requests_total HTTP requests answered by the dashboard, by "
            "status code.\n"
            "# TYPE tidewatch_http_requests_total counter\n"
            "tidewatch_http_requests_total{code=\"200\"} 2\n"
            "tidewatch_http_requests_total{code=\"404\"} 1\n"
            "# HELP tidewatch_store_capped_total Records dropped because a server reached its cap "
            "in a store (players or sessions), by server and store.\n"
            "# TYPE tidewatch_store_capped_total counter\n"
            "tidewatch_store_capped_total{server=\"a\",store=\"players\"} 3\n"
            "tidewatch_store_capped_total{server=\"b\",store=\"sessions\"} 3\n");
}

TEST(ProcessMetricsTest, TheProcessGivesEveryNumberAndAMissingOneIsLeftOut) {
  const ProcessSample now = SampleProcess();
  ASSERT_TRUE(now.resident_bytes);
  EXPECT_GT(*now.resident_bytes, 0);
  ASSERT_TRUE(now.open_fds);
  EXPECT_GE(*now.open_fds, 3);  // At least the three standard streams.
  ASSERT_TRUE(now.cpu_seconds);
  EXPECT_GE(*now.cpu_seconds, 0);
  const double epoch_now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(now.start_time, epoch_now);
  EXPECT_GT(now.start_time, epoch_now - 24 * 3600);

  const ProcessSample partial{
      .resident_bytes = 1048576, .cpu_seconds = 1.5, .open_fds = std::nullopt, .start_time = 1.7e9};
  EXPECT_EQ(RenderProcess(partial),
            "# HELP process_resident_memory_bytes Resident memory size in bytes.\n"
            "# TYPE process_resident_memory_bytes gauge\n"
            "process_resident_memory_bytes 1048576\n"
            "# HELP process_cpu_seconds_total Total user and system CPU time in seconds.\n"
            "# TYPE process_cpu_seconds_total counter\n"
            "process_cpu_seconds_total 1.5\n"
            "# HELP process_start_time_seconds Start time of the process since the Unix epoch in "
            "seconds.\n"
            "# TYPE process_start_time_seconds gauge\n"
            "process_start_time_seconds 1700000000\n");
}

}  // namespace
}  // namespace tw::manager
