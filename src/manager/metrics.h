#pragma once

// The live numbers of every watched server in the Prometheus text exposition
// format (version 0.0.4), built afresh from the servers' views on each
// scrape. Manager::Metrics puts together the build information, these
// gauges of its Views at the clock's time, the hub's counters (see
// metrics_counters.h) and the process's own numbers (metrics_process.h).
//
// Pure functions: call them from any thread.

#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.h"
#include "manager/view.h"

namespace tw::manager {

struct GaugeName {
  const char* name;
  const char* help;
};

// The per-server gauges, in the order of the HELP and TYPE lines at the top
// of their part of the text.
inline constexpr GaugeName kMetricNames[] = {
    {"tidewatch_server_up", "Whether the server answered its last polls (1) or not (0)."},
    {"tidewatch_players", "Players online on the server."},
    {"tidewatch_players_max", "Player slots the server reports."},
    {"tidewatch_rcon_rtt_ms", "Round trip of the last answered poll in milliseconds."},
    {"tidewatch_rcon_rtt_seconds", "Round trip of the last answered poll in seconds."},
    {"tidewatch_uptime_seconds", "Seconds since the server came online."},
    {"tidewatch_restart_pending", "Whether a restart or shutdown is planned (1) or not (0)."},
    {"tidewatch_server_query_up", "Whether the query port answered the last poll (1) or not (0)."},
};

// The HELP and TYPE lines, then per server (sorted by id in byte order) its
// lines: up (1 online, else 0), players (0 when offline), rtt_ms, rtt_seconds
// (the same round trip), players_max (only with server information),
// uptime_seconds (whole seconds since `since`, only when set; never below 0
// should the wall clock step back), restart_pending (1 with a planned restart
// or shutdown, else 0), server_query_up (1 when the query port answered the
// last poll, else 0; only for a server with a query port). Each line is the
// name, the label {server="ID"}, a space, the value and a line feed; every
// value but rtt_seconds is a decimal integer.
std::string RenderMetrics(std::vector<View> views, WallTime now);

// tidewatch_build_info{version="VERSION"} 1 with its HELP and TYPE lines.
std::string RenderBuildInfo(std::string_view version);

}  // namespace tw::manager
