#pragma once

// One thing that happened in the running service, as the hub numbers it, the
// event log stores it, the live stream and the webhooks carry it; the eighteen
// event types Tidewatch publishes; and the default notification set.
//
// Event is a plain value: copy it freely, from any thread. The type names and
// the default set are constants, read-only after start.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <tuple>

#include "base/json_record.h"
#include "base/time_text.h"

namespace tw::manager {

// The event types. Each is a `type` value of an Event; no other value is
// published.
inline constexpr char kEventOnline[] = "online";      // A server answers again.
inline constexpr char kEventOffline[] = "offline";    // A server stops answering.
inline constexpr char kEventJoin[] = "join";          // A player is newly listed.
inline constexpr char kEventLeave[] = "leave";        // A player left the list.
inline constexpr char kEventWatch[] = "watch";        // A watched player joined.
inline constexpr char kEventKick[] = "kick";          // A banned player was removed.
inline constexpr char kEventChat[] = "chat";          // A chat line was read.
inline constexpr char kEventFilter[] = "filter";      // The chat filter warned, kicked or banned.
inline constexpr char kEventAudit[] = "audit";        // Staff action, macro run, dashboard change.
inline constexpr char kEventRestart[] = "restart";    // Restart or shutdown planned/done/cancelled.
inline constexpr char kEventStart[] = "start";        // A server's start command ran.
inline constexpr char kEventError[] = "error";        // A start command or a scheduled job failed.
inline constexpr char kEventBan[] = "ban";            // A ban was recorded.
inline constexpr char kEventUnban[] = "unban";        // A ban was lifted.
inline constexpr char kEventSchedule[] = "schedule";  // A scheduled job ran without failure.
// The actor of measures Tidewatch takes by itself.
inline constexpr char kSystemActor[] = "tidewatch";

inline constexpr char kEventHealth[] = "health";  // RCON or the query port alone stopped or
                                                  // started answering again; whispers fall
                                                  // back to the server chat.
inline constexpr char kEventAdminCommand[] = "admin_command";  // The game says an admin ran a
                                                               // console command.
inline constexpr char kEventTribe[] = "tribe";  // A line of a tribe's log read from the chat.

// One event. The hub fills `id` and, when it is still zero, `time`; the
// publisher fills the rest as it needs.
struct Event {
  int64_t id = 0;        // Sequence number; 1 for the first event ever.
  WallTime time{};       // When it happened; WallTime{} means not set.
  std::string server;    // Id of the game server concerned; empty for none.
  std::string type;      // One of the kEvent* names.
  std::string actor;     // Who caused it: a user, token, "auto-start", "job: NAME", "tidewatch",
                         // or the chat sender.
  std::string message;   // One human-readable sentence.
  std::string detail;    // More text; chat events carry the character name here.
  std::string steam_id;  // Steam ID of the player concerned, where known.

  friend bool operator==(const Event&, const Event&) = default;
};

inline auto JsonFields(const Event*) {
  return std::make_tuple(json::Req("id", &Event::id), json::Req("time", &Event::time),
                         json::Opt("server", &Event::server), json::Req("type", &Event::type),
                         json::Opt("actor", &Event::actor), json::Req("message", &Event::message),
                         json::Opt("detail", &Event::detail),
                         json::Opt("steam_id", &Event::steam_id));
}

// The event types a notification target with an empty event list receives:
// every type except chat, audit, schedule, health, admin_command and tribe.
// Built once; never changes.
const std::set<std::string, std::less<>>& DefaultEvents();

}  // namespace tw::manager
