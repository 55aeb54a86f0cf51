#pragma once

// What the player store and the session log tell their owner when a game
// server's share of them is full: how many records one operation dropped to
// stay within the server's cap, and whether the cap was just reached (the
// first time, or again after the server's share had been below it).
//
// The stores call the report after releasing their own lock, on whichever
// thread made the change (a watch loop, housekeeping, or Open). The manager
// turns a report into a counter and, when the cap was just reached, one
// `error` event.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tw::manager {

inline constexpr char kStorePlayers[] = "players";
inline constexpr char kStoreSessions[] = "sessions";

struct StoreCapped {
  std::string server;      // The server whose share is full.
  const char* store = "";  // kStorePlayers or kStoreSessions.
  size_t cap = 0;          // The records the store keeps for one server.
  uint64_t dropped = 0;    // Records dropped by this operation.
  bool reached = false;    // The cap was just reached.
};

using StoreCapReport = std::function<void(const StoreCapped&)>;

}  // namespace tw::manager
