#pragma once

// A scheduled restart or shutdown of one game server, as a server's state
// shows it. A plan never changes once made.
//
// A plain value: copy it freely, from any thread.

#include <string>
#include <tuple>

#include "base/json_record.h"
#include "base/time_text.h"

namespace tw::manager {

struct RestartPlan {
  WallTime at{};       // When the world is saved and the server told to exit.
  std::string by{};    // Who scheduled it (the actor).
  std::string reason{};  // Shown with the announcements; already cleaned.
  bool stop = false;   // A shutdown (the server is held down) rather than a restart.

  friend bool operator==(const RestartPlan&, const RestartPlan&) = default;
};

inline auto JsonFields(const RestartPlan*) {
  return std::make_tuple(json::Req("at", &RestartPlan::at), json::Req("by", &RestartPlan::by),
                         json::Opt("reason", &RestartPlan::reason),
                         json::Req("stop", &RestartPlan::stop));
}

}  // namespace tw::manager
