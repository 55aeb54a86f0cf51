// Feeds arbitrary replies to the player-list parser: it must never crash, an
// unreadable reply gives no players, and every player it gives (at most the
// cap) has a valid Steam ID and a name found in the reply and no longer than
// the cut.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ark/console.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const tw::Result<std::vector<tw::ark::Player>> players = tw::ark::ParsePlayers(reply);
  if (!players) {
    if (players.error().message() != tw::ark::kUnreadablePlayers) std::abort();
    return 0;
  }
  if (players->size() > tw::ark::kMaxPlayersPerReply) std::abort();
  for (const auto& p : *players) {
    if (!tw::ark::ValidSteamID(p.steam_id)) std::abort();
    if (reply.find(p.name) == std::string_view::npos) std::abort();
    if (p.name.find('\n') != std::string::npos) std::abort();
    if (tw::utf8::Count(p.name) > tw::ark::kMaxPlayerNameCodePoints) std::abort();
  }
  return 0;
}
