#pragma once

// The live numbers of every watched server in the Prometheus text exposition
// format (version 0.0.4), built afresh from the servers' views on each
// scrape; nothing is stored or accumulated. Manager::Metrics renders its
// Views with the clock's time through RenderMetrics.
//
// A pure function: call it from any thread.

#include <string>
#include <vector>

#include "base/time_text.h"
#include "manager/view.h"

namespace tw::manager {

// The gauges, in the order of the TYPE lines at the top of the text.
inline constexpr const char* kMetricNames[] = {
    "tidewatch_server_up",   "tidewatch_players",        "tidewatch_players_max",
    "tidewatch_rcon_rtt_ms", "tidewatch_uptime_seconds", "tidewatch_restart_pending",
    "tidewatch_server_query_up",
};

// The TYPE lines, then per server (sorted by id in byte order) its lines:
// up (1 online, else 0), players (0 when offline), rtt_ms, players_max (only
// with server information), uptime_seconds (whole seconds since `since`, only
// when set; never below 0 should the wall clock step back), restart_pending
// (1 with a planned restart or shutdown, else 0), server_query_up (1 when
// the query port answered the last poll, else 0; only for a server with a
// query port). Each line is the name, the
// label {server="ID"}, a space, a decimal integer and a line feed.
std::string RenderMetrics(std::vector<View> views, WallTime now);

}  // namespace tw::manager
