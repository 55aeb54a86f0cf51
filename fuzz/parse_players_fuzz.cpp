// Feeds arbitrary replies to the player-list parser: it must never crash, and
// every player it gives has a valid Steam ID and a name found in the reply.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ark/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  for (const auto& p : tw::ark::ParsePlayers(reply)) {
    if (!tw::ark::ValidSteamID(p.steam_id)) std::abort();
    if (reply.find(p.name) == std::string_view::npos) std::abort();
    if (p.name.find('\n') != std::string::npos) std::abort();
  }
  return 0;
}
