// Each player's history: GET /api/players/{id} (viewers and up) answers the
// player's record with their sessions, newest first and paged with
// `before`, and their play time per server; GET /api/sessions (moderators
// and up) lists who was online on a server in a time window, a page at a
// time (web/page_query.h). Both read the manager's session log, which keeps
// the last 90 days.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ark/player_id.h"
#include "base/time_text.h"
#include "manager/player_db.h"
#include "manager/session_log.h"
#include "web/answer.h"
#include "web/id_kinds.h"
#include "web/json_io.h"
#include "web/page_query.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

// The most sessions one answer of the player page carries.
constexpr size_t kSessionPage = 200;

struct PlayTime {
  std::string server;
  int64_t seconds = 0;
};

inline auto JsonFields(const PlayTime*) {
  return std::make_tuple(json::Req("server", &PlayTime::server),
                         json::Req("seconds", &PlayTime::seconds));
}

Answer player(Server& s, const Request& r, const Principal& caller) {
  // An id of either kind, in its stored form; any other text finds nobody.
  Result<std::string> id = ark::NormalizeAnyPlayerId(r.Param("id"));
  const std::string steam_id = id ? *id : std::string(r.Param("id"));
  auto before = TimeParam(r, "before");
  if (!before) return Answer::Fail(400, before.error().message());
  manager::SessionLog& log = s.FleetManager().Sessions();
  std::vector<manager::Session> sessions = log.ForPlayer(steam_id, *before, kSessionPage);
  std::optional<manager::PlayerRecord> rec = s.FleetManager().Players().Get(steam_id);
  if (!rec && sessions.empty()) return Answer::Fail(404, "no such player");
  if (!rec) {
    rec.emplace();
    rec->steam_id = steam_id;
  }
  if (!config::Allows(caller.role, config::kModerator)) rec->notes.clear();

  std::vector<PlayTime> play;
  for (const auto& [server, seconds] : log.SecondsByServer(steam_id)) {
    play.push_back(PlayTime{.server = server, .seconds = seconds});
  }
  std::stable_sort(play.begin(), play.end(),
                   [](const PlayTime& a, const PlayTime& b) { return a.seconds > b.seconds; });

  boost::json::value answer = json::ToValue(*rec);
  AddIdKinds(answer);
  boost::json::value listed = json::ToValue(sessions);
  AddIdKinds(listed);
  answer.as_object()["sessions"] = std::move(listed);
  answer.as_object()["play_time"] = json::ToValue(play);
  return Answer::Json(answer);
}

// Whether `id` is a server of the configuration.
bool configuredServer(Server& s, std::string_view id) {
  const std::shared_ptr<const config::Config> cfg = s.ConfigHolder().Snapshot();
  return std::any_of(cfg->servers.begin(), cfg->servers.end(),
                     [&](const config::Server& c) { return c.id == id; });
}

Answer sessions(Server& s, const Request& r, const Principal&) {
  const std::string server = r.QueryValue("server").value_or("");
  if (server.empty()) return Answer::Fail(400, "server is required");
  auto from = TimeParam(r, "from");
  auto to = TimeParam(r, "to");
  if (!from || !to) return Answer::Fail(400, (!from ? from.error() : to.error()).message());
  Result<PageQuery> page = ParsePageQuery(r);
  if (!page) return Answer::Fail(400, page.error().message());
  // One moment alone asks who was online at that moment.
  const WallTime start = from->value_or(to->value_or(s.SessionClock().Now()));
  const WallTime end = to->value_or(start);
  if (end < start) return Answer::Fail(400, "from must not be after to");
  if (!configuredServer(s, server)) return Answer::Fail(404, "no such server");
  boost::json::value answer = json::ToValue(
      s.FleetManager().Sessions().OnServerPage(server, start, end, page->cursor, page->limit));
  AddIdKinds(answer);
  return Answer::Json(answer);
}

}  // namespace

void AddHistoryRoutes(Server& s) {
  s.Api("GET", "/api/players/{id}", config::kViewer, player);
  s.Api("GET", "/api/sessions", config::kModerator, sessions);
}

}  // namespace tw::web
