#pragma once

// A game server's live state as its watch loop keeps it, and the view of a
// server (settings and state) that the API, the dashboard and the metrics
// read. Field order is the order of the JSON keys.
//
// Plain values: copy them freely, from any thread. The watch loop hands out
// copies only (Instance::View).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ark/console.h"
#include "ark/player_id.h"
#include "ark/query.h"
#include "base/json_record.h"
#include "base/time_text.h"
#include "manager/health.h"
#include "manager/restart_plan.h"

namespace tw::manager {

// An online player as shown: the listed player, when this instance first saw
// him in the current visit, and what the stores say about him.
struct PlayerView {
  ark::Player player{};  // Written as name and steam_id at this level.
  // "steam" or "eos": the kind of the player's id (IdKindText), filled in
  // when the view is made; never stored.
  std::string id_kind{};
  WallTime joined_at{};
  bool watch = false;   // Staff watch this player.
  std::string notes{};  // Staff notes from the player store.
  bool banned = false;  // A ban covering this server is in force.
  // The player's platform as the server's log names it at the join ("Steam",
  // "PS5", "Xbox", ...); empty when unknown.
  std::string platform{};

  friend bool operator==(const PlayerView&, const PlayerView&) = default;
};

inline auto JsonFields(const PlayerView*) {
  return std::make_tuple(
      json::Embed(&PlayerView::player), json::Opt("id_kind", &PlayerView::id_kind),
      json::Req("joined_at", &PlayerView::joined_at), json::Opt("watch", &PlayerView::watch),
      json::Opt("notes", &PlayerView::notes), json::Opt("banned", &PlayerView::banned),
      json::Opt("platform", &PlayerView::platform));
}

// The name of the kind of a player id (ark::IdKindName: "steam" or "eos"),
// as API answers show it beside the id; empty for a text of neither kind.
std::string_view IdKindText(std::string_view id);

// Fills in the id kind of every player of `players`.
void NameIdKinds(std::vector<PlayerView>& players);

// The text of a health in the server view: "ok", "query_down", "rcon_down"
// or "down".
std::string_view HealthName(Health health);
boost::json::value ToJsonValue(Health health);
Status FromJsonValue(const boost::json::value& jv, Health& health);
inline bool IsEmptyJsonValue(Health) { return false; }

// A server's live state.
struct State {
  bool online = false;                      // The last poll outcome judged it online.
  std::optional<WallTime> since{};          // Came online; absent while offline.
  std::optional<WallTime> offline_since{};  // First seen not answering; absent while online.
  std::optional<WallTime> last_seen{};      // The last successful poll; kept while offline.
  std::string last_error{};                 // The last poll error; cleared by a success.
  int64_t rtt_ms = 0;                       // Reply time of the last successful player list.
  std::vector<PlayerView> players{};        // In the order of the server's list.
  std::optional<ark::Info> info{};          // The last information query, when it answered.
  bool held = false;                        // Shut down by a plan; no automatic start.
  std::optional<RestartPlan> restart{};     // The pending restart or shutdown.
  int peak = 0;                             // Most players seen at once by this instance.
  std::optional<WallTime> started_at{};     // The game finished starting, as its log says;
                                            // absent when unknown.
  Health health = Health::kDown;            // RCON and the query port together (health.h).

  friend bool operator==(const State&, const State&) = default;
};

inline auto JsonFields(const State*) {
  return std::make_tuple(
      json::Req("online", &State::online), json::Opt("since", &State::since),
      json::Opt("offline_since", &State::offline_since), json::Opt("last_seen", &State::last_seen),
      json::Opt("last_error", &State::last_error), json::Req("rtt_ms", &State::rtt_ms),
      json::Req("players", &State::players), json::Opt("info", &State::info),
      json::Req("held", &State::held), json::Opt("restart", &State::restart),
      json::Req("peak", &State::peak), json::Opt("started_at", &State::started_at),
      json::Req("health", &State::health));
}

// A server's settings and state for the API; the state's fields are written
// at the same level as the settings. The player list is always an array.
struct View {
  std::string id{};
  std::string name{};
  std::string game{};  // The server's game setting: "asa", or empty for ARK: Survival Evolved.
  std::string host{};
  int64_t rcon_port = 0;
  int64_t query_port = 0;
  bool can_start = false;   // A start command is configured.
  bool auto_start = false;  // The server's auto_start setting.
  State state{};

  friend bool operator==(const View&, const View&) = default;
};

inline auto JsonFields(const View*) {
  return std::make_tuple(
      json::Req("id", &View::id), json::Req("name", &View::name), json::Opt("game", &View::game),
      json::Req("host", &View::host), json::Req("rcon_port", &View::rcon_port),
      json::Req("query_port", &View::query_port), json::Req("can_start", &View::can_start),
      json::Req("auto_start", &View::auto_start), json::Embed(&View::state));
}

}  // namespace tw::manager
