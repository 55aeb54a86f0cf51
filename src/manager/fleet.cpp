#include "manager/fleet.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "ark/console.h"
#include "base/quote.h"
#include "base/utf8.h"
#include "config/holder.h"
#include "manager/ban_db.h"
#include "manager/event.h"
#include "manager/hub.h"
#include "manager/player_db.h"

namespace tw::manager {
namespace {

constexpr char kEveryServer[] = "*";
constexpr char kPermanently[] = "permanently";

Status notSteamID() { return Error(std::string(ark::kNotSteamID)); }

// "NAME (STEAMID)" for a known name, else the bare Steam ID.
std::string playerText(std::string_view name, std::string_view steam_id) {
  if (name.empty()) return std::string(steam_id);
  return fmt::format("{} ({})", name, steam_id);
}

// One server's result of a console exchange.
ServerResult exchangeResult(std::string server, const Result<std::string>& reply) {
  ServerResult r;
  r.server = std::move(server);
  r.ok = reply.ok();
  if (reply) {
    r.output = utf8::TrimSpace(*reply);
  } else {
    r.error = reply.error().message();
  }
  return r;
}

// `now` plus `d`, held at the end of the time range rather than wrapping
// round for a ban too long to represent.
WallTime addSaturated(WallTime now, Nanos d) {
  if (d > WallTime::max() - now) return WallTime::max();
  return now + d;
}

}  // namespace

Fleet::Fleet(Services& services, InstanceLookup lookup)
    : svc_(services), lookup_(std::move(lookup)) {}

Result<std::vector<std::shared_ptr<Instance>>> Fleet::targets(
    const std::vector<std::string>& ids) const {
  std::vector<std::shared_ptr<Instance>> out;
  if (ids.empty() || (ids.size() == 1 && ids.front() == kEveryServer)) {
    // Every server with a running loop, in the configuration's order.
    const std::shared_ptr<const config::Config> cfg = svc_.cfg.Snapshot();
    for (const config::Server& s : cfg->servers) {
      if (auto in = lookup_(s.id)) out.push_back(std::move(in));
    }
    if (out.empty()) return Error(kNoServers);
    return out;
  }
  out.reserve(ids.size());
  for (const std::string& id : ids) {
    auto in = lookup_(id);
    if (!in) return Error("unknown server " + Quote(id));
    out.push_back(std::move(in));
  }
  return out;
}

Result<ServerResults> Fleet::Do(std::string_view actor, const Action& action) {
  const std::optional<ActionKind> kind = ActionKindOf(action.name);
  if (kind == ActionKind::kBan || kind == ActionKind::kUnban) return banAction(actor, action);
  auto to = targets(action.servers);
  if (!to) return to.error();

  // A bounded pool works through the targets: each worker takes the next
  // index until none is left and fills only that target's slot, so the
  // results keep the target order; joining the workers publishes the slots
  // to this thread, which works through the list as well.
  const size_t n = to->size();
  ServerResults out(n);
  std::atomic<size_t> next{0};
  auto work = [&out, &next, &to, n, actor, &action] {
    for (size_t i = next++; i < n; i = next++) {
      ServerResult& slot = out[i];
      const std::shared_ptr<Instance>& in = (*to)[i];
      try {
        slot.server = in->Settings().id;
        ActionOutcome o = in->PerformOutcome(actor, action);
        slot.ok = o.status.ok();
        slot.output = std::move(o.output);
        slot.error = o.status.message();
      } catch (const std::exception& e) {
        slot.error = e.what();
      } catch (...) {
        slot.error = "unexpected failure";
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    const size_t helpers = n > 1 ? std::min(n, kMaxTargetsInFlight) - 1 : 0;
    workers.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
      try {
        workers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // No more threads to be had: fewer workers share the list.
      }
    }
    work();
  }
  return out;
}

Result<ServerResults> Fleet::banAction(std::string_view actor, const Action& action) {
  if (ActionKindOf(action.name) == ActionKind::kUnban) return Unban(actor, action.steam_id);
  std::vector<std::string> servers;
  if (!(action.servers.size() == 1 && action.servers.front() == kEveryServer)) {
    servers = action.servers;
  }
  return banOn(actor, action.steam_id, action.player, action.reason, ActionDelay(action.minutes),
               servers);
}

Result<ServerResults> Fleet::Ban(std::string_view actor, std::string_view steam_id,
                                 std::string_view name, std::string_view reason, Nanos duration,
                                 const std::vector<std::string>& servers) {
  return banOn(actor, steam_id, name, reason, duration, servers);
}

Result<ServerResults> Fleet::banOn(std::string_view actor, std::string_view steam_id,
                                   std::string_view name, std::string_view reason,
                                   Nanos duration, const std::vector<std::string>& servers) {
  auto command = ark::ForPlayer(kBanCommand, steam_id);
  if (!command) return command.error();
  auto to = targets(servers);
  if (!to) return to.error();

  std::string player(name);
  if (player.empty()) {
    if (auto rec = svc_.players.Get(steam_id)) player = rec->name;
  }

  // Qualified: inside the class, Ban names the operation.
  manager::Ban ban;
  ban.steam_id = steam_id;
  ban.name = ark::Clean(player);
  ban.reason = ark::Clean(reason);
  ban.by = actor;
  ban.at = svc_.clock.Now();
  ban.servers = servers;
  std::string how = kPermanently;
  if (duration > Nanos::zero()) {
    ban.expires = addSaturated(ban.at, duration);
    how = "for " + ark::Duration(duration);
  }
  const std::string why = ban.reason.empty() ? "" : " (" + ban.reason + ")";
  Event e;
  e.type = kEventBan;
  e.actor = actor;
  e.steam_id = steam_id;
  e.message = fmt::format("Banned {} {}{}", playerText(ban.name, steam_id), how, why);
  // A failed write leaves the ban in force in memory (the watch loops
  // enforce it and the servers get the game's ban all the same) and the
  // store dirty, so housekeeping writes it later; the caller is told.
  Status saved = svc_.bans.Add(std::move(ban));
  svc_.hub.Publish(std::move(e));
  ServerResults out = sendEach(*to, *command);
  if (!saved.ok()) return notSaved(kBanNotSaved, actor, steam_id, saved);
  return out;
}

Result<ServerResults> Fleet::Unban(std::string_view actor, std::string_view steam_id) {
  auto command = ark::ForPlayer(kUnbanCommand, steam_id);
  if (!command) return command.error();
  Status saved;
  std::optional<manager::Ban> removed = svc_.bans.Remove(steam_id, &saved);
  Event e;
  e.type = kEventUnban;
  e.actor = actor;
  e.steam_id = steam_id;
  e.message = "Unbanned " + playerText(removed ? removed->name : "", steam_id);
  svc_.hub.Publish(std::move(e));

  // With no server configured there is nobody to tell: an empty list.
  auto to = targets({});
  ServerResults out = to ? sendEach(*to, *command) : ServerResults{};
  if (!saved.ok()) return notSaved(kUnbanNotSaved, actor, steam_id, saved);
  return out;
}

ServerResults Fleet::sendEach(const std::vector<std::shared_ptr<Instance>>& to,
                              std::string_view command) {
  ServerResults out;
  out.reserve(to.size());
  for (const auto& in : to) {
    out.push_back(exchangeResult(in->Settings().id, in->Rcon().Exec(command)));
  }
  return out;
}

Result<ServerResults> Fleet::RunMacro(std::string_view actor, std::string_view server_id,
                                      const config::Macro& macro) {
  auto in = lookup_(server_id);
  if (!in) return Error("unknown server " + Quote(server_id));
  Event e;
  e.server = server_id;
  e.type = kEventAudit;
  e.actor = actor;
  e.message = "ran macro " + macro.name;
  svc_.hub.Publish(std::move(e));

  ServerResults out;
  for (const std::string& command : macro.commands) {
    out.push_back(exchangeResult(in->Settings().id, in->Rcon().Exec(command)));
    if (!out.back().ok) break;
  }
  return out;
}

Status Fleet::Annotate(std::string_view steam_id, std::string_view notes, bool watch) {
  if (!ark::ValidSteamID(steam_id)) return notSteamID();
  Status saved = svc_.players.Annotate(steam_id, ark::Clean(notes), watch);
  if (!saved.ok()) return notSaved(kNotesNotSaved, "", steam_id, saved);
  return Status();
}

Status Fleet::notSaved(std::string_view what, std::string_view actor, std::string_view steam_id,
                       const Status& cause) {
  Status st(Status::Code::kNotSaved, fmt::format("{}: {}", what, cause.message()));
  Event e;
  e.type = kEventError;
  e.actor = actor;
  e.steam_id = steam_id;
  e.message = utf8::UpperFirst(st.message());
  svc_.hub.Publish(std::move(e));
  return st;
}

}  // namespace tw::manager
