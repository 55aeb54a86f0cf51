#pragma once

// The made-up cast of the manager tests: the Steam ids of the players, each
// with an id of its own, an EOS id of one ARK: Survival Ascended player, and
// the staff member who acts on them.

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

// An ARK: Survival Ascended player: an EOS id as a player may type it, in
// upper case, and the stored form Tidewatch keeps of it.
inline constexpr char kKaiTyped[] = "0002ABCDEF0123456789ABCDEF012345";
inline constexpr char kKai[] = "0002abcdef0123456789abcdef012345";

inline constexpr char kActor[] = "alice";

}  // namespace tw::testing
