#include "manager/fleet.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "ark/console.h"
#include "ark/game.h"
#include "ark/player_id.h"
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

// The kind of player id the server of a watch loop takes.
ark::IdKind idKindOf(const Instance& in) {
  return ark::FormsOf(config::GameOf(in.Settings())).id_kind;
}

// The game whose players have ids of `kind`.
const ark::GameForms& gameOfIdKind(ark::IdKind kind) {
  for (const ark::GameForms& forms : ark::AllGames()) {
    if (forms.id_kind == kind) return forms;
  }
  return ark::FormsOf(ark::kDefaultGame);
}

// The watch loops of `to` whose server takes ids of `kind`, in order.
std::vector<std::shared_ptr<Instance>> takingIdKind(std::vector<std::shared_ptr<Instance>> to,
                                                    ark::IdKind kind) {
  std::erase_if(to, [kind](const std::shared_ptr<Instance>& in) { return idKindOf(*in) != kind; });
  return to;
}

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

Status Fleet::BanPlayer(std::string_view actor, std::string_view steam_id, std::string_view name,
                        std::string_view reason, Nanos duration,
                        const std::vector<std::string>& servers) {
  return banOn(actor, steam_id, name, reason, duration, servers).error();
}

Result<ServerResults> Fleet::banOn(std::string_view actor, std::string_view steam_id,
                                   std::string_view name, std::string_view reason, Nanos duration,
                                   const std::vector<std::string>& servers) {
  auto id = banId(steam_id, servers);
  if (!id) return id.error();
  const ark::IdKind kind = *ark::IdKindOf(*id);
  auto command = ark::ForPlayer(kBanCommand, *id, kind);
  if (!command) return command.error();
  auto covered = targets(servers);
  if (!covered) return covered.error();
  // A server of the other game knows no id of this kind: the ban goes only
  // to the servers of the id's game, and is refused when it covers none.
  const std::vector<std::shared_ptr<Instance>> to = takingIdKind(std::move(*covered), kind);
  if (to.empty()) return Errorf(kNoServerOfTheIdsGame, gameOfIdKind(kind).title);

  std::string player(name);
  if (player.empty()) {
    if (auto rec = svc_.players.Get(*id)) player = rec->name;
  }

  // Qualified: inside the class, Ban names the operation.
  manager::Ban ban;
  ban.steam_id = *id;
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
  e.steam_id = *id;
  e.message = fmt::format("Banned {} {}{}", playerText(ban.name, *id), how, why);
  // A failed write leaves the ban in force in memory (the watch loops
  // enforce it and the servers get the game's ban all the same) and the
  // store dirty, so housekeeping writes it later; the caller is told.
  Status saved = svc_.bans.Add(std::move(ban));
  svc_.hub.Publish(std::move(e));
  ServerResults out = sendEach(to, *command);
  if (!saved.ok()) return notSaved(kBanNotSaved, actor, *id, saved);
  return out;
}

Result<std::string> Fleet::banId(std::string_view text,
                                 const std::vector<std::string>& servers) const {
  if (servers.size() == 1 && servers.front() != kEveryServer) {
    if (std::shared_ptr<Instance> in = lookup_(servers.front())) {
      return ark::FormsOf(config::GameOf(in->Settings())).NormalizePlayerId(text);
    }
  }
  return ark::NormalizeAnyPlayerId(text);
}

Result<ServerResults> Fleet::Unban(std::string_view actor, std::string_view steam_id) {
  auto id = ark::NormalizeAnyPlayerId(steam_id);
  if (!id) return id.error();
  const ark::IdKind kind = *ark::IdKindOf(*id);
  auto command = ark::ForPlayer(kUnbanCommand, *id, kind);
  if (!command) return command.error();
  Status saved;
  std::optional<manager::Ban> removed = svc_.bans.Remove(*id, &saved);
  Event e;
  e.type = kEventUnban;
  e.actor = actor;
  e.steam_id = *id;
  e.message = "Unbanned " + playerText(removed ? removed->name : "", *id);
  svc_.hub.Publish(std::move(e));

  // With no server of the id's game there is nobody to tell: an empty list.
  auto to = targets({});
  ServerResults out = to ? sendEach(takingIdKind(std::move(*to), kind), *command) : ServerResults{};
  if (!saved.ok()) return notSaved(kUnbanNotSaved, actor, *id, saved);
  return out;
}

ServerResults Fleet::sendEach(const std::vector<std::shared_ptr<Instance>>& to,
                              std::string_view command) {
  ServerResults out;
  out.reserve(to.size());
  for (const auto& in : to) {
    out.push_back(exchangeResult(in->Settings().id, in->Send(command)));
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
    out.push_back(exchangeResult(in->Settings().id, in->Send(command)));
    if (!out.back().ok) break;
  }
  return out;
}

Status Fleet::Annotate(std::string_view steam_id, std::string_view notes, bool watch) {
  auto id = ark::NormalizeAnyPlayerId(steam_id);
  if (!id) return id.error();
  Status saved = svc_.players.Annotate(*id, ark::Clean(notes), watch);
  if (!saved.ok()) return notSaved(kNotesNotSaved, "", *id, saved);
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
