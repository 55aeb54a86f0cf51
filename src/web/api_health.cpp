// The health page (GET /healthz, open to everybody) and the metrics text
// (GET /metrics, for viewers and up, so a monitoring system uses a viewer
// token).

#include <string>

#include <fmt/format.h>

#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

constexpr char kMetricsContentType[] = "text/plain; version=0.0.4";

// The web front's own counters, after the fleet's numbers.
std::string httpMetrics(const HttpCounters& counters) {
  return fmt::format(
      "# HELP tidewatch_http_connections_refused_total Connections closed at once because "
      "max_connections were open.\n"
      "# TYPE tidewatch_http_connections_refused_total counter\n"
      "tidewatch_http_connections_refused_total {}\n"
      "# HELP tidewatch_ban_list_refused_total Fetches of the ban list with a wrong or "
      "missing key.\n"
      "# TYPE tidewatch_ban_list_refused_total counter\n"
      "tidewatch_ban_list_refused_total {}\n",
      counters.connections_refused.load(), counters.ban_list_refused.load());
}

Answer healthz(Server&, const Request&) {
  return Answer::Text("text/plain; charset=utf-8", "ok\n");
}

Answer metrics(Server& s, const Request&, const Principal&) {
  return Answer::Text(kMetricsContentType,
                      s.FleetManager().Metrics(s.Version()) + httpMetrics(s.RequestCounters()));
}

}  // namespace

void AddHealthRoutes(Server& s) {
  s.Route("GET", "/healthz", healthz, RouteOptions{.max_body = kDefaultMaxBody, .blocking = false});
  s.Api("GET", "/metrics", config::kViewer, metrics);
}

}  // namespace tw::web
