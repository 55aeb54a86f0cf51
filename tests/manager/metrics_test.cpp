#include "manager/metrics.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tw::manager {
namespace {

using namespace std::chrono_literals;

const WallTime kNow = WallTime(std::chrono::seconds(1'700'000'000));

constexpr char kTypes[] =
    "# TYPE tidewatch_server_up gauge\n"
    "# TYPE tidewatch_players gauge\n"
    "# TYPE tidewatch_players_max gauge\n"
    "# TYPE tidewatch_rcon_rtt_ms gauge\n"
    "# TYPE tidewatch_uptime_seconds gauge\n"
    "# TYPE tidewatch_restart_pending gauge\n"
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

TEST(RenderMetricsTest, NoServersGiveTheTypeLinesAlone) {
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
  deaf_query.state.health = kHealthQueryDown;
  View deaf_rcon{.id = "deafr", .query_port = 27015};
  deaf_rcon.state.health = kHealthRconDown;

  const Case cases[] = {
      {"online with info for an hour", island,
       "tidewatch_server_up{server=\"island\"} 1\n"
       "tidewatch_players{server=\"island\"} 12\n"
       "tidewatch_rcon_rtt_ms{server=\"island\"} 35\n"
       "tidewatch_players_max{server=\"island\"} 70\n"
       "tidewatch_uptime_seconds{server=\"island\"} 3600\n"
       "tidewatch_restart_pending{server=\"island\"} 0\n"},
      {"offline", offline,
       "tidewatch_server_up{server=\"down\"} 0\n"
       "tidewatch_players{server=\"down\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"down\"} 41\n"
       "tidewatch_restart_pending{server=\"down\"} 0\n"},
      {"online without info, uptime truncated", no_info,
       "tidewatch_server_up{server=\"noinfo\"} 1\n"
       "tidewatch_players{server=\"noinfo\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"noinfo\"} 3\n"
       "tidewatch_uptime_seconds{server=\"noinfo\"} 90\n"
       "tidewatch_restart_pending{server=\"noinfo\"} 0\n"},
      {"restart pending", pending,
       "tidewatch_server_up{server=\"pending\"} 1\n"
       "tidewatch_players{server=\"pending\"} 2\n"
       "tidewatch_rcon_rtt_ms{server=\"pending\"} 8\n"
       "tidewatch_uptime_seconds{server=\"pending\"} 600\n"
       "tidewatch_restart_pending{server=\"pending\"} 1\n"},
      {"shutdown pending while offline", shutdown,
       "tidewatch_server_up{server=\"held\"} 0\n"
       "tidewatch_players{server=\"held\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"held\"} 0\n"
       "tidewatch_restart_pending{server=\"held\"} 1\n"},
      {"online without a since", unknown_since,
       "tidewatch_server_up{server=\"nosince\"} 1\n"
       "tidewatch_players{server=\"nosince\"} 1\n"
       "tidewatch_rcon_rtt_ms{server=\"nosince\"} 2\n"
       "tidewatch_restart_pending{server=\"nosince\"} 0\n"},
      {"since after now", future,
       "tidewatch_server_up{server=\"future\"} 1\n"
       "tidewatch_players{server=\"future\"} 1\n"
       "tidewatch_rcon_rtt_ms{server=\"future\"} 2\n"
       "tidewatch_uptime_seconds{server=\"future\"} 0\n"
       "tidewatch_restart_pending{server=\"future\"} 0\n"},
      {"online, its query port not answering", deaf_query,
       "tidewatch_server_up{server=\"deafq\"} 1\n"
       "tidewatch_players{server=\"deafq\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"deafq\"} 4\n"
       "tidewatch_uptime_seconds{server=\"deafq\"} 1\n"
       "tidewatch_restart_pending{server=\"deafq\"} 0\n"
       "tidewatch_server_query_up{server=\"deafq\"} 0\n"},
      {"offline over RCON, its query port answering", deaf_rcon,
       "tidewatch_server_up{server=\"deafr\"} 0\n"
       "tidewatch_players{server=\"deafr\"} 0\n"
       "tidewatch_rcon_rtt_ms{server=\"deafr\"} 0\n"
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
                           "tidewatch_restart_pending{server=\"a\"} 0\n"
                           "tidewatch_server_up{server=\"a-2\"} 1\n"
                           "tidewatch_players{server=\"a-2\"} 4\n"
                           "tidewatch_rcon_rtt_ms{server=\"a-2\"} 6\n"
                           "tidewatch_uptime_seconds{server=\"a-2\"} 4\n"
                           "tidewatch_restart_pending{server=\"a-2\"} 0\n"
                           "tidewatch_server_up{server=\"b\"} 1\n"
                           "tidewatch_players{server=\"b\"} 1\n"
                           "tidewatch_rcon_rtt_ms{server=\"b\"} 5\n"
                           "tidewatch_uptime_seconds{server=\"b\"} 2\n"
                           "tidewatch_restart_pending{server=\"b\"} 0\n"
                           "tidewatch_server_up{server=\"c\"} 1\n"
                           "tidewatch_players{server=\"c\"} 0\n"
                           "tidewatch_rcon_rtt_ms{server=\"c\"} 7\n"
                           "tidewatch_players_max{server=\"c\"} 10\n"
                           "tidewatch_uptime_seconds{server=\"c\"} 3\n"
                           "tidewatch_restart_pending{server=\"c\"} 0\n";
  EXPECT_EQ(RenderMetrics({b, a, c, a2}, kNow), want);
}

}  // namespace
}  // namespace tw::manager
