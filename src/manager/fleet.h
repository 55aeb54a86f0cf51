#pragma once

// What staff do to the fleet as a whole: one action on one, several or all
// servers at once (Do), bans that Tidewatch keeps itself and pushes to the
// servers they cover (Ban), unbans everywhere (Unban), saved command macros
// on one server (RunMacro) and staff notes on players (Annotate). Every
// operation answers with one ServerResult per server it reached; an error
// return means nothing was done, and once an operation has started on the
// servers it returns their results and no error, even when every one failed.
// The one exception is a change that is made but could not be written to
// its store's file: a ban, an unban or a player's notes are then in force
// in memory (the store writes them at a later housekeeping tick), an error
// event is published, and the operation fails with code kNotSaved, so that
// nobody is told the change is safe when a restart would lose it.
//
// Ownership: the manager owns the one Fleet of the service. The Fleet holds
// references to the manager's Services and a way to find the running watch
// loops; both outlive it. It keeps no state of its own: bans live in the ban
// store, players in the player store, events in the hub.
//
// Threads: any thread may call any operation at any time (web requests, the
// scheduler's job threads, the chat filter of a watch loop). Do works on
// its targets side by side, at most kMaxTargetsInFlight at once, on the
// calling thread and a bounded pool of its own that it joins before it
// returns; the other operations work on the calling thread. The Fleet
// takes no lock of its own: each instance lookup takes the manager's table
// lock for that lookup only, and two commands to one server are serialised
// by that server's RCON client.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/duration.h"
#include "base/json_record.h"
#include "base/status.h"
#include "config/config.h"
#include "manager/action.h"
#include "manager/instance.h"
#include "manager/services.h"

namespace tw::manager {

// The game's own ban and unban commands, which bans add to the servers
// they reach.
inline constexpr char kBanCommand[] = "BanPlayer";
inline constexpr char kUnbanCommand[] = "UnbanPlayer";
// The refusal of an operation on every server when none is configured.
inline constexpr char kNoServers[] = "no servers are configured";
// The refusal of a ban none of whose servers is of the game of the player's
// id (a format: the game's title goes in).
inline constexpr char kNoServerOfTheIdsGame[] =
    "no server the ban covers runs {}, the game of this player's id";
// What an operation answers when its change is in force but its store could
// not write it (followed by ": " and the write's error, code kNotSaved).
inline constexpr char kBanNotSaved[] = "the ban is in force but could not be saved";
inline constexpr char kUnbanNotSaved[] = "the unban is in force but could not be saved";
inline constexpr char kNotesNotSaved[] = "the notes are in force but could not be saved";
// The most targets of one action that Do works on at once.
inline constexpr size_t kMaxTargetsInFlight = 64;

// One server's outcome of an operation. It is ServerResult rather than
// Result because Result<T> is already Tidewatch's error-or-value type.
// Members have default initializers so that designated initializers may
// leave any out.
struct ServerResult {
  std::string server{};  // The server's id.
  bool ok = false;       // The server answered without error.
  // What Perform returned for an action; the console reply with surrounding
  // white space removed for bans, unbans and macros.
  std::string output{};
  std::string error{};  // The error's text when ok is false.

  friend bool operator==(const ServerResult&, const ServerResult&) = default;
};

inline auto JsonFields(const ServerResult*) {
  return std::make_tuple(
      json::Req("server", &ServerResult::server), json::Req("ok", &ServerResult::ok),
      json::Opt("output", &ServerResult::output), json::Opt("error", &ServerResult::error));
}

using ServerResults = std::vector<ServerResult>;

// Finds the running watch loop of a server id; nullptr when none runs.
using InstanceLookup = std::function<std::shared_ptr<Instance>(std::string_view id)>;

class Fleet final : public PlayerBanner {
 public:
  Fleet(Services& services, InstanceLookup lookup);
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Runs `action` on its target servers side by side, at most
  // kMaxTargetsInFlight at once, with the instance's Perform, and returns
  // their results in target order whatever order they answered in. "ban"
  // and "unban" are handled here instead (the unban always goes to every
  // server). Fails before anything is sent when the targets cannot be
  // resolved.
  Result<ServerResults> Do(std::string_view actor, const Action& action);

  // Records a ban of the player id `steam_id` (replacing any earlier one),
  // publishes the ban event and sends the game's ban command to each target
  // server of the id's game in turn: a Steam ID goes to ARK: Survival
  // Evolved servers, an EOS id to ARK: Survival Ascended ones, never to the
  // other game's. The id is kept in its stored form (an EOS id lowered). An
  // empty `name` is taken from the player store. A duration of zero or less
  // bans for good. `servers` empty means every server; otherwise the ban
  // covers just those. Fails before anything is recorded with the id's
  // refusal (for one running server its game's: "not a Steam ID" or "not an
  // EOS ID"; else "not a Steam or EOS ID"), the targets' error, or
  // kNoServerOfTheIdsGame when no running target is of the id's game; fails
  // with "the ban is in force but could not be saved: CAUSE" (kNotSaved)
  // after everything was done when bans.json could not be written.
  Result<ServerResults> Ban(std::string_view actor, std::string_view steam_id,
                            std::string_view name, std::string_view reason, Nanos duration,
                            const std::vector<std::string>& servers);
  // Ban for the chat filter, without the servers' results.
  Status BanPlayer(std::string_view actor, std::string_view steam_id, std::string_view name,
                   std::string_view reason, Nanos duration,
                   const std::vector<std::string>& servers) override;

  // Removes the ban of the player id `steam_id` (of either kind), publishes
  // the unban event (also when no ban was held) and sends the game's unban
  // command to every running server of the id's game in configuration
  // order; with none the list is empty. Fails with "not a Steam or EOS ID"
  // before anything is done, or with "the unban is in
  // force but could not be saved: CAUSE" (kNotSaved) after everything was
  // done when bans.json could not be written.
  Result<ServerResults> Unban(std::string_view actor, std::string_view steam_id);

  // Publishes "ran macro NAME" for the server, then sends the macro's
  // commands as configured, one at a time, stopping after the first that
  // fails. Fails with "unknown server \"ID\"" when no loop runs for it.
  Result<ServerResults> RunMacro(std::string_view actor, std::string_view server_id,
                                 const config::Macro& macro);

  // Stores the cleaned notes and the watch mark of a player (an id of either
  // kind, kept in its stored form) and writes the player store. Fails with
  // "not a Steam or EOS ID", or with "the notes are in
  // force but could not be saved: CAUSE" (kNotSaved) when players.json
  // could not be written.
  Status Annotate(std::string_view steam_id, std::string_view notes, bool watch);

 private:
  // The instances of `ids`, in order and with repeats; every running server
  // in configuration order for an empty list or ["*"].
  Result<std::vector<std::shared_ptr<Instance>>> targets(const std::vector<std::string>& ids) const;
  // The ban's player id in its stored form: of the server's game's kind for
  // a ban of one running server, of either kind otherwise.
  Result<std::string> banId(std::string_view text, const std::vector<std::string>& servers) const;
  // The ban and unban branch of Do.
  Result<ServerResults> banAction(std::string_view actor, const Action& action);
  Result<ServerResults> banOn(std::string_view actor, std::string_view steam_id,
                              std::string_view name, std::string_view reason, Nanos duration,
                              const std::vector<std::string>& servers);
  // Publishes an error event for a change that could not be saved and
  // returns its error: "WHAT: CAUSE" with the code kNotSaved.
  Status notSaved(std::string_view what, std::string_view actor, std::string_view steam_id,
                  const Status& cause);
  // Sends `command` to each instance in turn (counted by Instance::Send),
  // one result each.
  static ServerResults sendEach(const std::vector<std::shared_ptr<Instance>>& to,
                                std::string_view command);

  Services& svc_;
  const InstanceLookup lookup_;
};

}  // namespace tw::manager
