#pragma once

// The kind of each player id in an API answer. Stored records keep a player's
// id under "steam_id" whatever its kind, so that older files and readers stay
// valid; the answers that show players (the player list and record, their
// sessions, the ban list) add "id_kind", "steam" or "eos", computed from the
// id and never stored.
//
// Pure; any thread may call it.

#include <boost/json/value.hpp>

namespace tw::web {

// Adds "id_kind" (IdKindName of the id's kind) after the other keys of
// `answer` when it is an object with a "steam_id" of either kind, or of each
// such object when it is an array. Other values are left as they are.
void AddIdKinds(boost::json::value& answer);

}  // namespace tw::web
