#pragma once

// The server and action endpoints: the list of watched servers, adding,
// changing and removing servers, population samples, actions on one or
// several servers, macros, a job started by hand and a test notification.
// They are thin: each reads its request, checks what only the web layer
// checks (the least role of an action or a macro, the range of minutes, the
// length of its server list) and hands the work to the configuration holder
// or the manager. The routes are added by AddServerRoutes (routes.h); every
// one runs inside `Guard`, on a worker thread since configuration writes,
// reloads and RCON exchanges block, except the list of servers, which is
// read from memory.
//
// The functions below are the pure parts, split out so that they can be
// tested without a server; call them from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/role.h"

namespace tw::web {

// The widest delay or ban length an action may ask for: the minutes of 365
// days. Both ends of [0, kMaxActionMinutes] are allowed.
inline constexpr double kMaxActionMinutes = 525600;
// The longest server list one action may name; every entry counts, repeats
// included.
inline constexpr size_t kMaxActionServers = 1000;
// The actor suffix of a job started by hand: "alice (run now)".
inline constexpr char kRunNowSuffix[] = " (run now)";

// The least role of an action name, as the action table gives it
// (moderator for ban, say, kick, save, allow, unban, whisper, disallow and
// broadcast, admin for the rest); admin for a name the table does not hold.
// Names are compared exactly.
config::Role ActionRole(std::string_view action);

// Whether an action's minutes lie in [0, kMaxActionMinutes].
bool MinutesInRange(double minutes);

// The id a server added without one gets from its display name: the name
// lower-cased (Unicode), each run of characters other than a-z and 0-9
// turned into one "-", and the dashes at both ends removed.
// "The Island (PvE)" gives "the-island-pve"; a name with no such letter or
// digit gives the empty id, which validation refuses.
std::string ServerIDFromName(std::string_view name);

// The settings that an edit keeps from the stored record because its body
// did not name them. The dashboard's server form neither shows the start
// command (which may hold paths or secrets of the host) nor has a field for
// the automatic-start delay; replacing them by empty values on every save
// from the form would silently switch off a server's restarts. The game and
// the installation folder are kept alike, so that a form or script written
// before Tidewatch knew two games never turns an ARK: Survival Ascended
// server into one of the other game.
struct KeptSettings {
  bool start_command = false;     // The body has no "start_command" key.
  bool auto_start_after = false;  // The body has no "auto_start_after" key.
  bool game = false;              // The body has no "game" key.
  bool install_dir = false;       // The body has no "install_dir" key.
};

// Replaces every configured server whose id is `edited.id` by `edited` as a
// whole, except that an empty password keeps the stored one and the settings
// named in `kept` keep theirs. Returns whether a server had that id.
bool ReplaceServer(config::Config& cfg, const config::Server& edited, KeptSettings kept = {});

// Removes every server with this id and takes the id out of every job's
// server list; a job that named servers and names none afterwards is
// disabled (its list stays empty). Jobs for every server (an empty list),
// notifications and macros are left alone.
void RemoveServer(config::Config& cfg, std::string_view id);

}  // namespace tw::web
