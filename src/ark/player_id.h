#pragma once

// Player ids as the ARK games give them: ARK: Survival Evolved names a player
// by a Steam ID (15 to 20 ASCII digits), ARK: Survival Ascended by an Epic
// Online Services product-user id (32 hex digits). The two forms never
// overlap, so the kind of an id can be told from its text alone. An EOS id is
// compared without regard to case and kept in lower case; the normalising
// functions below give that form, so that two normalised ids are the same
// player exactly when they are equal.
//
// Which kind a game uses is in the game table (game.h, GameForms::id_kind);
// code that takes either kind (a ban entered in the dashboard) uses
// NormalizeAnyPlayerId. All functions are pure; any thread may call them.

#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tw::ark {

enum class IdKind { kSteam, kEos };

// Error texts of an id that is not of the kind asked for.
inline constexpr std::string_view kNotSteamID = "not a Steam ID";
inline constexpr std::string_view kNotEosID = "not an EOS ID";
inline constexpr std::string_view kNotPlayerID = "not a Steam or EOS ID";

// The number of hex digits of an EOS product-user id.
inline constexpr size_t kEosIdDigits = 32;

// True for 15 to 20 characters that are all ASCII digits.
bool ValidSteamID(std::string_view text);

// True for exactly kEosIdDigits ASCII hex digits, of either case.
bool ValidEosID(std::string_view text);

// True when `text` is an id of `kind` (not normalised: upper-case hex passes).
bool ValidPlayerId(std::string_view text, IdKind kind);

// The kind of id `text` is, or nullopt for a text that is neither. No blanks
// are trimmed.
std::optional<IdKind> IdKindOf(std::string_view text);

// "steam" or "eos", the kind's name in stored records and API answers.
std::string_view IdKindName(IdKind kind);

// The error text of an id that is not of `kind`: kNotSteamID or kNotEosID.
std::string_view NotIdError(IdKind kind);

// The id in its stored form (an EOS id lowered, a Steam ID as it is), or
// NotIdError(kind) when `text` is not an id of `kind`.
Result<std::string> NormalizePlayerId(std::string_view text, IdKind kind);

// The id of either kind in its stored form, or kNotPlayerID.
Result<std::string> NormalizeAnyPlayerId(std::string_view text);

}  // namespace tw::ark
