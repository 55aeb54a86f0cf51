#pragma once

// Which events a caller asks for and may see: the filters of the event
// history (GET /api/events, api_events.cpp) read from its query, and the
// role rule that both the history and the live stream (live_stream.h)
// apply. Viewers never see two event types: "audit" and "error";
// moderators and admins see every event.
//
// Pure functions; call them from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/role.h"
#include "manager/event.h"
#include "web/http_types.h"

namespace tw::web {

// The filters of /api/events, read from the query. Parameters that are
// missing or cannot be read fall back to "no filter".
struct EventQuery {
  std::string server;              // "server": exact server id; empty for all.
  std::vector<std::string> types;  // "type": split at every comma, untrimmed.
  std::string search;              // "q": text the hub searches for.
  int64_t before = 0;              // "before": a whole decimal number, else 0.
  int limit = 0;                   // "limit": a whole decimal number, else 0.
  std::string steam_id;            // "steam_id": the player concerned; empty for all.
};

EventQuery ParseEventQuery(const Request& r);

// A whole decimal number with an optional sign, as the query gives it;
// anything else is 0, and numbers beyond the type's range are cut to it.
int64_t ParseWhole(std::string_view text);

// Whether a caller of this role sees every event (moderator and up).
bool SeesEverything(const config::Role& role);

// Whether a caller of this role may see the event.
bool Visible(const config::Role& role, const manager::Event& e);

}  // namespace tw::web
