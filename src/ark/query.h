#pragma once

// The Steam server information query (A2S_INFO over UDP) of a game server's
// query port: its name, map, game, version and player counts, and the time
// the exchange took.
//
// Each call uses a socket of its own and shares nothing but a compiled,
// read-only pattern, so queries for different servers may run at once from
// any threads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/duration.h"
#include "base/json_record.h"
#include "base/status.h"

namespace tw::ark {

// Error texts of an answer that cannot be read.
inline constexpr std::string_view kNotInfoReply = "not an A2S_INFO reply";
inline constexpr std::string_view kShortInfoReply = "short A2S_INFO reply";

// Received datagrams are read into a buffer of this size; longer ones are cut.
inline constexpr size_t kQueryBufferSize = 1400;

// What a server announces about itself.
struct Info {
  std::string name;
  std::string map;
  std::string game;     // The game description.
  std::string version;  // From "(v358.24)" in the name when present, else the version field.
  int players = 0;      // 0 to 255.
  int max_players = 0;  // 0 to 255.
  int64_t ping_ms = 0;  // Whole milliseconds from the first request to the parsed answer.

  friend bool operator==(const Info&, const Info&) = default;
};

inline auto JsonFields(const Info*) {
  return std::make_tuple(
      json::Req("name", &Info::name), json::Req("map", &Info::map), json::Req("game", &Info::game),
      json::Opt("version", &Info::version), json::Req("players", &Info::players),
      json::Req("max_players", &Info::max_players), json::Req("ping_ms", &Info::ping_ms));
}

// Asks the query port at `addr` ("host:port") for its information. One
// deadline, `timeout` from the start, bounds the whole exchange; one
// challenge is answered. Fails with kNotInfoReply or kShortInfoReply for an
// unreadable answer and with the network layer's errors (address, sending,
// receiving, the deadline passing) unchanged.
Result<Info> Query(std::string_view addr, Nanos timeout);

// Internal to Query, declared here for its tests and the fuzz target: reads
// one received datagram as an information answer. ping_ms is left at 0.
Result<Info> ParseInfo(std::string_view datagram);

}  // namespace tw::ark
