// GET /api/events and GET /api/stream, for viewers and up: the event
// history, read with the filters of its query and cut to what the caller
// may see (event_query.h), and the live stream (live_stream.h).

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "web/event_query.h"
#include "web/json_io.h"
#include "web/live_stream.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

Answer events(Server& s, const Request& r, const Principal& caller) {
  const EventQuery q = ParseEventQuery(r);
  std::vector<manager::Event> list = s.FleetManager().EventHub().Recent(
      q.server, q.types, q.search, q.before, q.limit, q.steam_id);
  if (!SeesEverything(caller.role)) {
    std::erase_if(list, [&](const manager::Event& e) { return !Visible(caller.role, e); });
  }
  return Answer::Json(list);
}

Answer stream(Server& s, const Principal& caller) {
  const auto limit = static_cast<size_t>(config::MaxStreams(*s.ConfigHolder().Snapshot()));
  if (!s.Streams().Reserve(limit)) {
    return Answer::Fail(503, "too many live streams; try again later");
  }
  // Either callback settles the slot reserved above; without the second, each refused stream would
  // use one up for good. The caller is captured by value because the opener runs after this
  // function has returned.
  return Answer::Stream(
      [&s, caller](std::shared_ptr<EventStream> out) { s.Streams().Open(caller, std::move(out)); },
      [&s] { s.Streams().Unreserve(); });
}

}  // namespace

void AddEventRoutes(Server& s) {
  s.Api("GET", "/api/events", config::kViewer,
        [&s](const Request& r, const Principal& caller) { return events(s, r, caller); });
  s.Api("GET", "/api/stream", config::kViewer,
        [&s](const Request&, const Principal& caller) { return stream(s, caller); });
}

}  // namespace tw::web
