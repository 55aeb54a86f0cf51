/*
 * Reads two Steam manifests and picks out the installed build and the Workshop items. Both readers
 * load the file through readManifest and look values up by key path, with no cache between calls.
 * The first bad value ends the call with an error, so one malformed item fails the whole Workshop
 * list rather than vanishing from it.
 */
#include "ark/steam_manifest.h"

#include <charconv>
#include <optional>
#include <utility>

#include "ark/keyvalues.h"
#include "base/atomic_file.h"
#include "base/quote.h"

namespace tw::ark {

namespace {

// A count or a time written in decimal; nullopt unless it is that and fits.
std::optional<int64_t> parseCount(std::string_view text) {
  // from_chars alone would take a minus sign. With digits assured, what can still fail is the
  // range: 9223372036854775808 gives nullopt.
  if (!IsSteamNumber(text)) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The manifest at `path`, read and parsed; a missing file keeps IsNotFound().
Result<KeyValue> readManifest(const std::filesystem::path& path) {
  auto text = ReadRegularFile(path, kMaxManifestBytes);
  // Passed on unwrapped to keep its kind; a parse error gets the path in front because
  // ParseKeyValues sees only the text.
  if (!text) return text.error();
  auto root = ParseKeyValues(*text);
  if (!root) return Wrap(path.string(), root.error());
  return root;
}

// Only timeupdated is required. A missing size stays 0 and a missing manifest empty, but a size
// that is present must parse. Errors name the item; the caller adds the path.
Result<InstalledWorkshopItem> workshopItem(const KeyValue& entry) {
  InstalledWorkshopItem item;
  const std::string* time = entry.ValueAt({"timeupdated"});
  if (time == nullptr) return Errorf("item {}: no timeupdated", entry.key);
  auto updated = parseCount(*time);
  if (!updated) return Errorf("item {}: timeupdated {} is not a number", entry.key, Quote(*time));
  item.time_updated = *updated;
  if (const std::string* size = entry.ValueAt({"size"})) {
    auto bytes = parseCount(*size);
    if (!bytes) return Errorf("item {}: size {} is not a number", entry.key, Quote(*size));
    item.size = *bytes;
  }
  if (const std::string* manifest = entry.ValueAt({"manifest"})) item.manifest = *manifest;
  return item;
}

}  // namespace

bool IsSteamNumber(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::filesystem::path AppManifestPath(const std::filesystem::path& install_dir, int app_id) {
  return install_dir / AppManifestPath(app_id);
}

std::filesystem::path WorkshopManifestPath(const std::filesystem::path& install_dir) {
  return install_dir / "steamapps" / "workshop" /
         ("appworkshop_" + std::to_string(kAseWorkshopAppId) + ".acf");
}

Result<std::string> InstalledBuild(const std::filesystem::path& install_dir, int app_id) {
  const std::filesystem::path path = AppManifestPath(install_dir, app_id);
  auto root = readManifest(path);
  if (!root) return root.error();
  const std::string* app = root->ValueAt({"AppState", "appid"});
  // A manifest without an appid is accepted; one that names another app is refused before its
  // build id is read.
  if (app != nullptr && *app != std::to_string(app_id)) {
    return Errorf("{}: the manifest is of app {}", path.string(), *app);
  }
  const std::string* build = root->ValueAt({"AppState", "buildid"});
  if (build == nullptr) return Errorf("{}: no AppState buildid", path.string());
  if (!IsSteamNumber(*build)) {
    return Errorf("{}: build id {} is not a number", path.string(), Quote(*build));
  }
  return *build;
}

Result<std::map<std::string, InstalledWorkshopItem>> InstalledWorkshopItems(
    const std::filesystem::path& install_dir) {
  const std::filesystem::path path = WorkshopManifestPath(install_dir);
  auto root = readManifest(path);
  if (!root) return root.error();
  const KeyValue* installed = root->FindPath({"AppWorkshop", "WorkshopItemsInstalled"});
  // A plain value under this key counts as missing, while an empty section is valid and gives an
  // empty map.
  if (installed == nullptr || !installed->section) {
    return Errorf("{}: no AppWorkshop WorkshopItemsInstalled", path.string());
  }
  std::map<std::string, InstalledWorkshopItem> items;
  for (const KeyValue& entry : installed->children) {
    if (!entry.section) continue;
    auto item = workshopItem(entry);
    if (!item) return Wrap(path.string(), item.error());
    // emplace keeps the first entry when an item id occurs twice.
    items.emplace(entry.key, std::move(*item));
  }
  return items;
}

}  // namespace tw::ark
