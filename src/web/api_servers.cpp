/*
 * Lists, edits and commands the game servers, and runs macros, jobs and notification tests on
 * request. Edits to the server list go through ChangeConfig with `reload` set, using ReplaceServer
 * and RemoveServer as the pure steps. Actions, for one server or several, meet in runAction, which
 * checks role, minutes and server count before the fleet manager is called. Macros and jobs are
 * looked up in a configuration snapshot that the handler holds until the run returns.
 */
#include "web/api_servers.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "base/json_record.h"
#include "base/utf8.h"
#include "manager/action.h"
#include "web/config_change.h"
#include "web/json_io.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

bool idChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

// An action missing from the manager's table is treated as one for admins, so an unknown name is
// never open to lower roles.
config::Role ActionRole(std::string_view action) {
  const manager::ActionEntry* entry = manager::FindAction(action);
  return config::Role(entry != nullptr ? entry->least_role : config::kAdmin);
}

// Both ends are included. NaN fails both comparisons and so counts as out of range, which a test
// written as "below 0 or above the limit" would let through.
bool MinutesInRange(double minutes) { return minutes >= 0 && minutes <= kMaxActionMinutes; }

// Each run of other characters becomes one dash between kept ones: "The Island #2" gives
// "the-island-2". A name without any letter a-z or digit gives an empty id.
std::string ServerIDFromName(std::string_view name) {
  // A character outside a-z and 0-9 is one or more bytes that are all
  // outside that set, so working on bytes gives the same runs.
  std::string lower = utf8::Lower(name);
  std::string id;
  bool dash = false;
  for (char c : lower) {
    if (idChar(c)) {
      // The dash is written only when a kept character follows, so a trailing run leaves none, and
      // the test for an empty id drops a leading one.
      if (dash && !id.empty()) id += '-';
      dash = false;
      id += c;
    } else {
      dash = true;
    }
  }
  return id;
}

// Returns false, with `cfg` unchanged, when no server has the id. The entry is overwritten in
// place, so the order of the servers stays the same.
bool ReplaceServer(config::Config& cfg, const config::Server& edited, KeptSettings kept) {
  bool found = false;
  for (config::Server& stored : cfg.servers) {
    if (stored.id != edited.id) continue;
    // Works on a copy because `edited` is const and the stored values have to be merged in before
    // the old entry is overwritten.
    config::Server next = edited;
    // An empty password always means "unchanged", without a flag in `kept`, so an edit can replace
    // the password but not clear it.
    if (next.password.empty()) next.password = stored.password;
    if (kept.start_command) next.start_command = stored.start_command;
    if (kept.auto_start_after) next.auto_start_sec = stored.auto_start_sec;
    if (kept.game) next.game = stored.game;
    if (kept.install_dir) next.install_dir = stored.install_dir;
    stored = std::move(next);
    found = true;
  }
  return found;
}

// Also takes the id out of jobs and chat relay groups, so that none of them keeps naming a server
// that is gone.
void RemoveServer(config::Config& cfg, std::string_view id) {
  std::erase_if(cfg.servers, [&](const config::Server& s) { return s.id == id; });
  for (config::Job& job : cfg.jobs) {
    // A job that named no servers to begin with is left alone; without this line the check below
    // would switch it off whenever any server is removed.
    if (job.servers.empty()) continue;
    std::erase(job.servers, id);
    // A job whose last named server goes is switched off, because its list would now look like
    // that of a job that names none. With servers {a, b}, removing a leaves {b} and the job
    // enabled; removing b as well disables it.
    if (job.servers.empty()) job.enabled = false;
  }
  for (config::ChatRelay& group : cfg.chat_relay) std::erase(group.servers, id);
}

namespace {

// A body that names one thing: the macro to run, the notification to test.
struct NameBody {
  std::string name;
};

inline auto JsonFields(const NameBody*) {
  return std::make_tuple(json::Req("name", &NameBody::name));
}

// The keys of a server edit whose absence keeps the stored value (read with
// the same key matching as the record itself; null counts as absent).
struct NamedSettings {
  // Optional, so that an absent key (keep the stored value) differs from an empty string or 0
  // (store exactly that). Only the presence is used; the values come from the config::Server
  // decoded from the same body.
  std::optional<std::string> start_command;
  std::optional<int64_t> auto_start_after;
  std::optional<std::string> game;
  std::optional<std::string> install_dir;
};

inline auto JsonFields(const NamedSettings*) {
  return std::make_tuple(json::Opt("start_command", &NamedSettings::start_command),
                         json::Opt("auto_start_after", &NamedSettings::auto_start_after),
                         json::Opt("game", &NamedSettings::game),
                         json::Opt("install_dir", &NamedSettings::install_dir));
}

Answer listServers(Server& s, const Request&, const Principal& caller) {
  // Staff notes are for moderators and up, here as in the player list.
  return Answer::Encoded(
      s.EncodedServerList().Body(config::Allows(caller.role, config::kModerator)));
}

Answer addServer(Server& s, const Request& r, const Principal& caller) {
  TW_ASSIGN_OR_RETURN(config::Server srv, Decode<config::Server>(r));
  // Done before ChangeConfig, since the audit entry and the answer need the final id too. An id
  // sent by the client is used as it is.
  if (srv.id.empty()) srv.id = ServerIDFromName(srv.name);
  return ChangeConfig(s, caller,
                      {.apply =
                           [&](config::Config& cfg) {
                             // Copied, not moved: `answer` still reads srv.id afterwards.
                             cfg.servers.push_back(srv);
                             return Status();
                           },
                       .reload = true,
                       .audit_server = srv.id,
                       .audit = "added server " + srv.name,
                       .answer =
                           [&] {
                             return Answer::Json(boost::json::object{{"id", srv.id}});
                           }});
}

Answer editServer(Server& s, const Request& r, const Principal& caller) {
  // The body is decoded twice: the full record cannot tell a missing key from a default value, and
  // NamedSettings supplies just that difference.
  TW_ASSIGN_OR_RETURN(config::Server srv, Decode<config::Server>(r));
  TW_ASSIGN_OR_RETURN(NamedSettings named, Decode<NamedSettings>(r));
  // The path decides which server is edited; an id in the body is ignored, so an edit cannot
  // rename a server.
  srv.id = std::string(r.Param("id"));
  const KeptSettings kept{.start_command = !named.start_command,
                          .auto_start_after = !named.auto_start_after,
                          .game = !named.game,
                          .install_dir = !named.install_dir};
  // Carries the result of `apply` to `written`, both of which capture it by reference.
  bool found = false;
  return ChangeConfig(s, caller,
                      {.apply =
                           [&](config::Config& cfg) {
                             found = ReplaceServer(cfg, srv, kept);
                             return Status();
                           },
                       .written = [&]() -> std::optional<Answer> {
                         // The answer returned here takes the place of the usual success reply.
                         if (!found) return Answer::Fail(404, "no such server");
                         return std::nullopt;
                       },
                       .reload = true,
                       .audit_server = srv.id,
                       .audit = "edited server settings"});
}

// An id that no server has is not reported as an error, unlike in editServer.
Answer deleteServer(Server& s, const Request& r, const Principal& caller) {
  const std::string id(r.Param("id"));
  return ChangeConfig(s, caller,
                      {.apply =
                           [&](config::Config& cfg) {
                             RemoveServer(cfg, id);
                             return Status();
                           },
                       .reload = true,
                       .audit = "removed server " + id});
}

Answer samples(Server& s, const Request& r, const Principal&) {
  std::shared_ptr<manager::Instance> inst = s.FleetManager().FindInstance(r.Param("id"));
  if (inst == nullptr) return Answer::Fail(404, "no such server");
  return Answer::Json(inst->Samples());
}

// The step shared by the action routes: the action's own least role, the
// range of its minutes, then the fleet.
Answer runAction(Server& s, const Principal& caller, const manager::Action& action) {
  // Forcing a start past the running check is for admins alone, whatever
  // the action.
  if (!config::Allows(caller.role, ActionRole(action.name)) ||
      (action.force && !config::Allows(caller.role, config::Role(config::kAdmin)))) {
    return Answer::Fail(403, "your role cannot do this");
  }
  // Checked before the fleet manager is called, so a refused request has started nothing on any
  // server.
  if (!MinutesInRange(action.minutes)) return Answer::Fail(400, "minutes out of range");
  if (action.servers.size() > kMaxActionServers) {
    return Answer::Fail(400, "too many servers in one request");
  }
  auto results = s.FleetManager().Do(caller.name, action);
  if (!results.ok()) {
    // A ban made but not written to disk is the service's failure, not the
    // request's.
    return Answer::Fail(results.error().IsNotSaved() ? 500 : 400, results.error().message());
  }
  return Answer::Json(*results);
}

Answer serverAction(Server& s, const Request& r, const Principal& caller) {
  TW_ASSIGN_OR_RETURN(manager::Action action, Decode<manager::Action>(r));
  // Replaces whatever list the body carried, so this route acts on the server in its path alone.
  action.servers = {std::string(r.Param("id"))};
  return runAction(s, caller, action);
}

Answer clusterAction(Server& s, const Request& r, const Principal& caller) {
  TW_ASSIGN_OR_RETURN(manager::Action action, Decode<manager::Action>(r));
  // The server list is passed on as the body gave it; runAction limits its length.
  return runAction(s, caller, action);
}

Answer runMacro(Server& s, const Request& r, const Principal& caller) {
  TW_ASSIGN_OR_RETURN(NameBody body, Decode<NameBody>(r));
  // The shared pointer must outlive `cfg` and `macro`, which refer into the snapshot. A
  // configuration change in the meantime does not affect this run.
  const std::shared_ptr<const config::Config> snapshot = s.ConfigHolder().Snapshot();
  const config::Config& cfg = *snapshot;
  auto macro = std::find_if(cfg.macros.begin(), cfg.macros.end(),
                            [&](const config::Macro& m) { return m.name == body.name; });
  if (macro == cfg.macros.end()) return Answer::Fail(404, "no such macro");
  // The route admits viewers, so the macro's own role is what decides here.
  if (!config::Allows(caller.role, macro->role)) {
    return Answer::Fail(403, "your role cannot run this macro");
  }
  auto results = s.FleetManager().RunMacro(caller.name, r.Param("id"), *macro);
  if (!results.ok()) return Answer::Fail(400, results.error().message());
  return Answer::Json(*results);
}

// The job is found by exact id and run from the snapshot held here. The suffix on the caller's
// name sets such a run apart from the caller's other actions; the job's `enabled` flag is not
// consulted in this handler.
Answer runJob(Server& s, const Request& r, const Principal& caller) {
  const std::shared_ptr<const config::Config> snapshot = s.ConfigHolder().Snapshot();
  const config::Config& cfg = *snapshot;
  const std::string_view id = r.Param("id");
  auto job = std::find_if(cfg.jobs.begin(), cfg.jobs.end(),
                          [&](const config::Job& j) { return j.id == id; });
  if (job == cfg.jobs.end()) return Answer::Fail(404, "no such job");
  return Answer::Json(s.FleetManager().RunJob(caller.name + kRunNowSuffix, *job));
}

Answer testNotify(Server& s, const Request& r, const Principal&) {
  TW_ASSIGN_OR_RETURN(NameBody body, Decode<NameBody>(r));
  if (Status st = s.FleetManager().Notifications().TestNotify(body.name); !st.ok()) {
    // The request itself was readable, so a failed test is reported as 502 with the notifier's
    // message, not as the client's error.
    return Answer::Fail(502, st.message());
  }
  return OkAnswer();
}

}  // namespace

void AddServerRoutes(Server& s) {
  using config::kAdmin;
  using config::kViewer;
  // The list is read from memory (see ServerList), and every dashboard asks
  // for it every few seconds, so it is answered on the I/O thread.
  s.Api("GET", "/api/servers", kViewer, listServers,
        RouteOptions{.max_body = kDefaultMaxBody, .blocking = false});
  s.Api("POST", "/api/servers", kAdmin, addServer);
  s.Api("PUT", "/api/servers/{id}", kAdmin, editServer);
  s.Api("DELETE", "/api/servers/{id}", kAdmin, deleteServer);
  s.Api("GET", "/api/servers/{id}/samples", kViewer, samples);
  // The action and macro routes are open to viewers only as a first gate: runAction and runMacro
  // then apply the role of the particular action or macro. A new route of this kind needs such a
  // check in its handler.
  s.Api("POST", "/api/servers/{id}/action", kViewer, serverAction);
  s.Api("POST", "/api/servers/{id}/macro", kViewer, runMacro);
  s.Api("POST", "/api/actions", kViewer, clusterAction);
  s.Api("POST", "/api/jobs/{id}/run", kAdmin, runJob);
  s.Api("POST", "/api/notify/test", kAdmin, testNotify);
}

}  // namespace tw::web
