// The health page (GET /healthz, open to everybody) and the metrics text
// (GET /metrics, for viewers and up, so a monitoring system uses a viewer
// token).

#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

constexpr char kMetricsContentType[] = "text/plain; version=0.0.4";

}  // namespace

void AddHealthRoutes(Server& s) {
  s.Route(
      "GET", "/healthz",
      [](Request&, Response& w) {
        w.Set("Content-Type", "text/plain; charset=utf-8");
        w.body = "ok\n";
      },
      RouteOptions{.max_body = kDefaultMaxBody, .blocking = false});
  s.Api("GET", "/metrics", config::kViewer, [&s](Response& w, Request&, const Principal&) {
    w.Set("Content-Type", kMetricsContentType);
    w.body = s.Manager().Metrics(s.Version());
  });
}

}  // namespace tw::web
