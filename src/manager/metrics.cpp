/*
 * Builds the gauge text from views passed by value, so each call sorts and reads its own copy and
 * shares no state. All HELP and TYPE lines come first, then one block of samples for each server.
 */
#include "manager/metrics.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "base/quote.h"
#include "manager/metrics_counters.h"

namespace tw::manager {
namespace {

constexpr double kMillisPerSecond = 1000;

}  // namespace

std::string RenderBuildInfo(std::string_view version) {
  return "# HELP tidewatch_build_info The running Tidewatch's version; always 1.\n"
         "# TYPE tidewatch_build_info gauge\n"
         "tidewatch_build_info{version=" +
         MetricLabelValue(version) + "} 1\n";
}

std::string RenderMetrics(std::vector<View> views, WallTime now) {
  std::sort(views.begin(), views.end(), [](const View& a, const View& b) { return a.id < b.id; });
  std::string out;
  out.reserve(200 + views.size() * 300);
  for (const GaugeName& g : kMetricNames) {
    fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} gauge\n", g.name, g.help,
                   g.name);
  }
  for (const View& v : views) {
    const State& st = v.state;
    // Validation keeps ids to lower-case letters, digits, - and _, so the
    // quoting never has to escape anything; it is kept for its exact form.
    const std::string label = "{server=" + Quote(v.id) + "}";
    auto line = [&](std::string_view name, int64_t value) {
      fmt::format_to(std::back_inserter(out), "{}{} {}\n", name, label, value);
    };
    line("tidewatch_server_up", st.online ? 1 : 0);
    // An offline server reports 0 whatever its player list still holds.
    line("tidewatch_players", st.online ? static_cast<int64_t>(st.players.size()) : 0);
    line("tidewatch_rcon_rtt_ms", st.rtt_ms);
    // Written directly because line takes whole numbers and would lose the fraction: 42 ms gives
    // 0.042 here.
    fmt::format_to(std::back_inserter(out), "tidewatch_rcon_rtt_seconds{} {}\n", label,
                   static_cast<double>(st.rtt_ms) / kMillisPerSecond);
    // Without server information the sample is absent, so that an unknown limit does not read as
    // zero slots.
    if (st.info) line("tidewatch_players_max", st.info->max_players);
    if (st.since) {
      // The cast drops the fraction, so 90.7 s gives 90; a start 5 s ahead of now gives -5, which
      // the max below turns into 0.
      auto up = std::chrono::duration_cast<std::chrono::seconds>(now - *st.since).count();
      line("tidewatch_uptime_seconds", std::max<int64_t>(up, 0));
    }
    line("tidewatch_restart_pending", st.restart ? 1 : 0);
    if (v.query_port > 0) line("tidewatch_server_query_up", QueryAnswered(st.health) ? 1 : 0);
  }
  return out;
}

}  // namespace tw::manager
