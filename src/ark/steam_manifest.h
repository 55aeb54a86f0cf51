#pragma once

// What a game server's installation folder says Steam installed there: the
// build of the dedicated server (steamapps/appmanifest_APPID.acf) and the
// versions of its Workshop mods (steamapps/workshop/appworkshop_APPID.acf),
// both KeyValues texts that steamcmd writes. Tidewatch compares them with the
// newest builds and versions Steam and CurseForge announce.
//
// Plain functions without shared state; any thread may call them. They only
// read files.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "ark/game.h"
#include "base/status.h"

namespace tw::ark {

// Steam's app id of ARK: Survival Evolved itself, whose Workshop holds the
// mods of its servers (the servers' own app ids are in game.h).
inline constexpr int kAseWorkshopAppId = 346110;
// Larger manifests are refused unread.
inline constexpr size_t kMaxManifestBytes = 4 * 1024 * 1024;

// Whether `text` is one of Steam's numbers (app, build and item ids, sizes,
// times): decimal digits, at least one.
bool IsSteamNumber(std::string_view text);

// INSTALL_DIR/steamapps/appmanifest_APPID.acf
std::filesystem::path AppManifestPath(const std::filesystem::path& install_dir, int app_id);
// INSTALL_DIR/steamapps/workshop/appworkshop_346110.acf
std::filesystem::path WorkshopManifestPath(const std::filesystem::path& install_dir);

// The build id of `app_id` installed in `install_dir` ("18190011"): AppState
// → buildid of its app manifest. A missing manifest keeps IsNotFound(). Other
// errors read "PATH: WHAT": the KeyValues error ("line 3: ..."), "no
// AppState buildid", "the manifest is of app OTHER", "build id \"X\" is not
// a number".
Result<std::string> InstalledBuild(const std::filesystem::path& install_dir, int app_id);

// One Workshop item as the server's Workshop manifest records it.
struct InstalledWorkshopItem {
  int64_t size = 0;          // Bytes on disk.
  int64_t time_updated = 0;  // The item's time_updated when it was downloaded, Unix seconds.
  std::string manifest;      // The id of the item's content, as Steam numbers it.
  friend bool operator==(const InstalledWorkshopItem&, const InstalledWorkshopItem&) = default;
};

// The installed Workshop items of `install_dir` by item id, from
// AppWorkshop → WorkshopItemsInstalled. A missing manifest keeps
// IsNotFound(); other errors read "PATH: WHAT" ("no AppWorkshop
// WorkshopItemsInstalled", "item ID: timeupdated \"X\" is not a number").
Result<std::map<std::string, InstalledWorkshopItem>> InstalledWorkshopItems(
    const std::filesystem::path& install_dir);

}  // namespace tw::ark
