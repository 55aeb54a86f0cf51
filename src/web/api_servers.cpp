#include "web/api_servers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/json/object.hpp>

#include "base/json_record.h"
#include "base/utf8.h"
#include "manager/action.h"
#include "web/json_io.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

// The actions a moderator may take; every other name needs an admin.
constexpr std::array<std::string_view, 9> kModeratorActions = {
    manager::kActionBan,     manager::kActionSay,      manager::kActionKick,
    manager::kActionSave,    manager::kActionAllow,    manager::kActionUnban,
    manager::kActionWhisper, manager::kActionDisallow, manager::kActionBroadcast,
};

bool idChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

config::Role ActionRole(std::string_view action) {
  for (std::string_view name : kModeratorActions) {
    if (action == name) return config::Role(config::kModerator);
  }
  return config::Role(config::kAdmin);
}

bool minutesInRange(double minutes) { return minutes >= 0 && minutes <= kMaxActionMinutes; }

std::string serverIDFromName(std::string_view name) {
  // A character outside a-z and 0-9 is one or more bytes that are all
  // outside that set, so working on bytes gives the same runs.
  std::string lower = utf8::Lower(name);
  std::string id;
  bool dash = false;
  for (char c : lower) {
    if (idChar(c)) {
      if (dash && !id.empty()) id += '-';
      dash = false;
      id += c;
    } else {
      dash = true;
    }
  }
  return id;
}

bool replaceServer(config::Config& cfg, const config::Server& edited, KeptSettings kept) {
  bool found = false;
  for (config::Server& stored : cfg.servers) {
    if (stored.id != edited.id) continue;
    config::Server next = edited;
    if (next.password.empty()) next.password = stored.password;
    if (kept.start_command) next.start_command = stored.start_command;
    if (kept.auto_start_after) next.auto_start_sec = stored.auto_start_sec;
    stored = std::move(next);
    found = true;
  }
  return found;
}

void removeServer(config::Config& cfg, std::string_view id) {
  std::erase_if(cfg.servers, [&](const config::Server& s) { return s.id == id; });
  for (config::Job& job : cfg.jobs) {
    if (job.servers.empty()) continue;
    std::erase(job.servers, id);
    if (job.servers.empty()) job.enabled = false;
  }
  for (config::ChatRelay& group : cfg.chat_relay) std::erase(group.servers, id);
}

namespace {

const boost::json::value& okAnswer() {
  static const boost::json::value kOk = boost::json::object{{"ok", true}};
  return kOk;
}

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
  std::optional<std::string> start_command;
  std::optional<int64_t> auto_start_after;
};

inline auto JsonFields(const NamedSettings*) {
  return std::make_tuple(json::Opt("start_command", &NamedSettings::start_command),
                         json::Opt("auto_start_after", &NamedSettings::auto_start_after));
}

void addServer(Server& s, Response& w, Request& r, const Principal& caller) {
  config::Server srv;
  if (!decode(w, r, srv)) return;
  if (srv.id.empty()) srv.id = serverIDFromName(srv.name);
  Status st = s.Holder().Update([&](config::Config& cfg) {
    cfg.servers.push_back(srv);
    return Status();
  });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  s.Manager().Reload();
  s.Manager().Audit(srv.id, caller.name, "added server " + srv.name);
  writeJSON(w, boost::json::object{{"id", srv.id}});
}

void editServer(Server& s, Response& w, Request& r, const Principal& caller) {
  config::Server srv;
  if (!decode(w, r, srv)) return;
  NamedSettings named;
  if (!decode(w, r, named)) return;
  srv.id = std::string(r.Param("id"));
  const KeptSettings kept{.start_command = !named.start_command,
                          .auto_start_after = !named.auto_start_after};
  bool found = false;
  Status st = s.Holder().Update([&](config::Config& cfg) {
    found = replaceServer(cfg, srv, kept);
    return Status();
  });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  if (!found) {
    fail(w, 404, "no such server");
    return;
  }
  s.Manager().Reload();
  s.Manager().Audit(srv.id, caller.name, "edited server settings");
  writeJSON(w, okAnswer());
}

void deleteServer(Server& s, Response& w, Request& r, const Principal& caller) {
  const std::string id(r.Param("id"));
  Status st = s.Holder().Update([&](config::Config& cfg) {
    removeServer(cfg, id);
    return Status();
  });
  if (!st.ok()) {
    fail(w, 400, st.message());
    return;
  }
  s.Manager().Reload();
  s.Manager().Audit("", caller.name, "removed server " + id);
  writeJSON(w, okAnswer());
}

void samples(Server& s, Response& w, Request& r) {
  std::shared_ptr<manager::Instance> inst = s.Manager().FindInstance(r.Param("id"));
  if (inst == nullptr) {
    fail(w, 404, "no such server");
    return;
  }
  writeJSON(w, inst->Samples());
}

// The step shared by the action routes: the action's own least role, the
// range of its minutes, then the fleet.
void runAction(Server& s, Response& w, const Principal& caller, const manager::Action& action) {
  if (!config::Allows(caller.role, ActionRole(action.name))) {
    fail(w, 403, "your role cannot do this");
    return;
  }
  if (!minutesInRange(action.minutes)) {
    fail(w, 400, "minutes out of range");
    return;
  }
  if (action.servers.size() > kMaxActionServers) {
    fail(w, 400, "too many servers in one request");
    return;
  }
  auto results = s.Manager().Do(caller.name, action);
  if (!results.ok()) {
    // A ban made but not written to disk is the service's failure, not the
    // request's.
    fail(w, results.error().IsNotSaved() ? 500 : 400, results.error().message());
    return;
  }
  writeJSON(w, *results);
}

void serverAction(Server& s, Response& w, Request& r, const Principal& caller) {
  manager::Action action;
  if (!decode(w, r, action)) return;
  action.servers = {std::string(r.Param("id"))};
  runAction(s, w, caller, action);
}

void clusterAction(Server& s, Response& w, Request& r, const Principal& caller) {
  manager::Action action;
  if (!decode(w, r, action)) return;
  runAction(s, w, caller, action);
}

void runMacro(Server& s, Response& w, Request& r, const Principal& caller) {
  NameBody body;
  if (!decode(w, r, body)) return;
  const std::shared_ptr<const config::Config> snapshot = s.Holder().Snapshot();
  const config::Config& cfg = *snapshot;
  auto macro = std::find_if(cfg.macros.begin(), cfg.macros.end(),
                            [&](const config::Macro& m) { return m.name == body.name; });
  if (macro == cfg.macros.end()) {
    fail(w, 404, "no such macro");
    return;
  }
  if (!config::Allows(caller.role, macro->role)) {
    fail(w, 403, "your role cannot run this macro");
    return;
  }
  auto results = s.Manager().RunMacro(caller.name, r.Param("id"), *macro);
  if (!results.ok()) {
    fail(w, 400, results.error().message());
    return;
  }
  writeJSON(w, *results);
}

void runJob(Server& s, Response& w, Request& r, const Principal& caller) {
  const std::shared_ptr<const config::Config> snapshot = s.Holder().Snapshot();
  const config::Config& cfg = *snapshot;
  const std::string_view id = r.Param("id");
  auto job = std::find_if(cfg.jobs.begin(), cfg.jobs.end(),
                          [&](const config::Job& j) { return j.id == id; });
  if (job == cfg.jobs.end()) {
    fail(w, 404, "no such job");
    return;
  }
  writeJSON(w, s.Manager().RunJob(caller.name + kRunNowSuffix, *job));
}

void testNotify(Server& s, Response& w, Request& r) {
  NameBody body;
  if (!decode(w, r, body)) return;
  if (Status st = s.Manager().Notifications().TestNotify(body.name); !st.ok()) {
    fail(w, 502, st.message());
    return;
  }
  writeJSON(w, okAnswer());
}

}  // namespace

void AddServerRoutes(Server& s) {
  using config::kAdmin;
  using config::kViewer;
  // The list is read from memory (see ServerList), and every dashboard asks
  // for it every few seconds, so it is answered on the I/O thread.
  s.Api(
      "GET", "/api/servers", kViewer,
      [&s](Response& w, Request&, const Principal& caller) {
        // Staff notes are for moderators and up, here as in the player list.
        writeEncoded(w, s.serverList().Body(config::Allows(caller.role, config::kModerator)));
      },
      RouteOptions{.max_body = kDefaultMaxBody, .blocking = false});
  s.Api("POST", "/api/servers", kAdmin, [&s](Response& w, Request& r, const Principal& caller) {
    addServer(s, w, r, caller);
  });
  s.Api("PUT", "/api/servers/{id}", kAdmin,
        [&s](Response& w, Request& r, const Principal& caller) { editServer(s, w, r, caller); });
  s.Api("DELETE", "/api/servers/{id}", kAdmin,
        [&s](Response& w, Request& r, const Principal& caller) { deleteServer(s, w, r, caller); });
  s.Api("GET", "/api/servers/{id}/samples", kViewer,
        [&s](Response& w, Request& r, const Principal&) { samples(s, w, r); });
  s.Api("POST", "/api/servers/{id}/action", kViewer,
        [&s](Response& w, Request& r, const Principal& caller) { serverAction(s, w, r, caller); });
  s.Api("POST", "/api/servers/{id}/macro", kViewer,
        [&s](Response& w, Request& r, const Principal& caller) { runMacro(s, w, r, caller); });
  s.Api("POST", "/api/actions", kViewer,
        [&s](Response& w, Request& r, const Principal& caller) { clusterAction(s, w, r, caller); });
  s.Api("POST", "/api/jobs/{id}/run", kAdmin,
        [&s](Response& w, Request& r, const Principal& caller) { runJob(s, w, r, caller); });
  s.Api("POST", "/api/notify/test", kAdmin,
        [&s](Response& w, Request& r, const Principal&) { testNotify(s, w, r); });
}

}  // namespace tw::web
