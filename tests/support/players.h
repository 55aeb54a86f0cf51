#pragma once

// The made-up cast of the manager tests: the Steam ids of the players, each
// with an id of its own, and the staff member who acts on them.

namespace tw::testing {

inline constexpr char kRex[] = "76561198000000001";
inline constexpr char kAnn[] = "76561198000000002";
inline constexpr char kBob[] = "76561198000000003";
inline constexpr char kAlice[] = "76561198000000004";
inline constexpr char kCarol[] = "76561198000000005";
inline constexpr char kCara[] = "76561198000000006";
inline constexpr char kDan[] = "76561198000000007";
inline constexpr char kDave[] = "76561198000000008";
inline constexpr char kEve[] = "76561198000000009";

inline constexpr char kActor[] = "alice";

}  // namespace tw::testing
