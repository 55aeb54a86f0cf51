#pragma once

// A server's health, judged from its two answers at a poll: the RCON
// console (which decides Online, as it always has) and the Steam query port,
// or for a server without one (ARK: Survival Ascended answers no query) whose
// installation folder Tidewatch knows, the game's own log. A server whose
// RCON went deaf while the game still answers the query, or while its log
// shows it running, is running; Tidewatch must neither start it again nor
// count it as stopped.
// The health is a key of the server view, and entering or leaving one of
// the two split states is published as a health event.
//
// Pure values and functions: use them from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace tw::manager {

// The values of State::health; the server view writes them as text
// (HealthName, view.h).
enum class Health {
  kOk,         // RCON answers, the query too or none.
  kQueryDown,  // RCON answers, the query does not.
  kRconDown,   // The query answers, RCON does not.
  kDown,       // Neither answers (or no query port).
};

// Messages of the health events.
inline constexpr std::string_view kRconDownMessage =
    "RCON is not answering, but the game still answers the query";
inline constexpr std::string_view kRconDownByLogMessage =
    "RCON is not answering, but the server log shows the game running";
inline constexpr std::string_view kRconBackMessage = "RCON answers again";
inline constexpr std::string_view kQueryDownMessage =
    "The query port is not answering, but RCON answers";
inline constexpr std::string_view kQueryBackMessage = "The query port answers again";

// The health of a server that RCON judges `online`, whose query (when it
// has a query port, `has_query`) answered or not.
Health HealthOf(bool online, bool has_query, bool query_answered);

// The health of a server without a query whose log is read: one that RCON
// judges `online` is kOk; otherwise kRconDown while the log shows the game
// running (log_running), kDown when it does not.
Health HealthByLog(bool online, bool log_running);

// Whether a server of this health may be running: anything but kDown.
inline bool MayBeRunning(Health health) { return health != Health::kDown; }

// Whether the query answered at the last poll, for a server of this health
// that has a query port.
inline bool QueryAnswered(Health health) {
  return health == Health::kOk || health == Health::kRconDown;
}

// The messages of the health events for a change from `before` to `after`,
// in order. Entering rcon_down or query_down gives its message; leaving one
// gives its "answers again" message only when that source really answers
// again (a server that stops answering altogether is reported by the
// offline event, not here). Nothing for an unchanged health. Entering
// rcon_down says `rcon_down`: kRconDownMessage when the query tells, or
// kRconDownByLogMessage when the log does.
std::vector<std::string_view> HealthMessages(Health before, Health after,
                                             std::string_view rcon_down = kRconDownMessage);

}  // namespace tw::manager
