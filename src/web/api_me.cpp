// GET /api/me, for viewers and up: who the caller is, the program's version,
// the macros the caller may run and the console command reference that the
// dashboard offers as completions.

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "base/json_record.h"
#include "web/routes.h"
#include "web/server.h"

namespace tw::web {
namespace {

// The console command templates, in the order the dashboard lists them.
// Entries that end in a space expect text after them.
constexpr std::array<const char*, 21> kCommandReference = {
    "ListPlayers",
    "GetChat",
    "SaveWorld",
    "DoExit",
    "Broadcast ",
    "ServerChat ",
    "ServerChatTo \"<steamid>\" ",
    "ServerChatToPlayer \"<name>\" ",
    "KickPlayer <steamid>",
    "BanPlayer <steamid>",
    "UnbanPlayer <steamid>",
    "AllowPlayerToJoinNoCheck <steamid>",
    "DisallowPlayerToJoinNoCheck <steamid>",
    "DestroyWildDinos",
    "SetTimeOfDay 12:00",
    "SetMessageOfTheDay ",
    "ShowMessageOfTheDay",
    "GiveItemToPlayer <playerid> <blueprint> 1 0 0",
    "GiveExpToPlayer <playerid> 1000 0 0",
    "RenamePlayer \"<old>\" <new>",
    "RenameTribe \"<old>\" <new>",
};

struct MacroEntry {
  std::string name;
};

inline auto JsonFields(const MacroEntry*) {
  return std::make_tuple(json::Req("name", &MacroEntry::name));
}

struct MeAnswer {
  std::string name;
  config::Role role;
  std::string version;
  std::vector<MacroEntry> macros;
  std::vector<std::string> reference;
};

inline auto JsonFields(const MeAnswer*) {
  return std::make_tuple(json::Req("name", &MeAnswer::name), json::Req("role", &MeAnswer::role),
                         json::Req("version", &MeAnswer::version),
                         json::Req("macros", &MeAnswer::macros),
                         json::Req("reference", &MeAnswer::reference));
}

Answer me(Server& s, const Request&, const Principal& caller) {
  MeAnswer a{caller.name, caller.role, s.Version(), {}, {}};
  const std::shared_ptr<const config::Config> cfg = s.ConfigHolder().Snapshot();
  for (const config::Macro& m : cfg->macros) {
    if (config::Allows(caller.role, m.role)) a.macros.push_back({m.name});
  }
  a.reference.assign(kCommandReference.begin(), kCommandReference.end());
  return Answer::Json(a);
}

}  // namespace

void AddMeRoutes(Server& s) { s.Api("GET", "/api/me", config::kViewer, me); }

}  // namespace tw::web
