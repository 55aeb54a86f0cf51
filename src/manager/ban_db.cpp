/*
 * Keeps bans in memory, keyed by steam_id, and mirrors them to a JSON file. Open loads the file
 * into the map; Add and Remove change the map, bump a change counter and rewrite the whole file,
 * all under one mutex, so file writes happen in the order of the changes. A failed write doesn't
 * undo the change: it sets dirty_, and Flush or the next change tries again. Queries return
 * copies, which stay valid after the lock is released.
 */
#include "manager/ban_db.h"

#include <algorithm>
#include <utility>

#include "manager/save_json.h"

namespace tw::manager {

// The end is exclusive: at exactly `expires` the ban is over. Without `expires` it never ends.
bool Ban::Active(WallTime moment) const { return !expires || moment < *expires; }

// An empty server list means the ban holds on every server.
bool Ban::Covers(std::string_view server_id) const {
  return servers.empty() || std::find(servers.begin(), servers.end(), server_id) != servers.end();
}

BanDB::BanDB(std::filesystem::path path, Clock& clock, std::map<std::string, Ban, std::less<>> bans)
    : path_(std::move(path)), clock_(clock), bans_(std::move(bans)) {}

Status BanDB::Add(Ban ban) {
  MutexLock lock(mu_);
  // The key is copied out first, since moving `ban` in the same call could empty its steam_id
  // before it is read.
  std::string key = ban.steam_id;
  bans_.insert_or_assign(std::move(key), std::move(ban));
  changes_.fetch_add(1, std::memory_order_release);
  return saveLocked();
}

std::optional<Ban> BanDB::Remove(std::string_view steam_id, Status* saved) {
  MutexLock lock(mu_);
  auto it = bans_.find(steam_id);
  // Nothing is written in this case, and `*saved` keeps whatever the caller had in it.
  if (it == bans_.end()) return std::nullopt;
  Ban removed = std::move(it->second);
  bans_.erase(it);
  changes_.fetch_add(1, std::memory_order_release);
  // A failed write leaves the file with the ban in it until the next
  // successful write; the store itself no longer holds it.
  Status st = saveLocked();
  if (saved != nullptr) *saved = std::move(st);
  return removed;
}

Status BanDB::Flush() {
  MutexLock lock(mu_);
  if (!dirty_) return Status();
  return saveLocked();
}

std::optional<Ban> BanDB::Active(std::string_view steam_id, std::string_view server_id) const {
  MutexLock lock(mu_);
  auto it = bans_.find(steam_id);
  if (it == bans_.end()) return std::nullopt;
  const Ban& ban = it->second;
  if (!ban.Active(clock_.Now()) || !ban.Covers(server_id)) return std::nullopt;
  return ban;
}

std::vector<Ban> BanDB::sortedLocked() const {
  std::vector<Ban> out;
  out.reserve(bans_.size());
  for (const auto& [id, ban] : bans_) out.push_back(ban);
  std::sort(out.begin(), out.end(), [](const Ban& a, const Ban& b) { return a.at > b.at; });
  return out;
}

std::vector<Ban> BanDB::List() const {
  MutexLock lock(mu_);
  return sortedLocked();
}

std::vector<Ban> BanDB::ActiveByName(std::string_view name) const {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  std::vector<Ban> out;
  for (const auto& [id, ban] : bans_) {
    if (ban.name == name && ban.Active(now)) out.push_back(ban);
  }
  return out;
}

// Permanent bans are never listed. Nothing is removed here; an expired ban stays stored until
// Remove is called.
std::vector<Ban> BanDB::Expired(WallTime moment) const {
  MutexLock lock(mu_);
  std::vector<Ban> out;
  for (const auto& [id, ban] : bans_) {
    if (ban.expires && !ban.Active(moment)) out.push_back(ban);
  }
  return out;
}

Status BanDB::saveLocked() {
  Status st = SaveJSON(path_, sortedLocked());
  // Every save sets the flag afresh, so one success clears earlier failures: the file is written
  // whole.
  dirty_ = !st.ok();
  return st;
}

Result<std::unique_ptr<BanDB>> BanDB::Open(const std::filesystem::path& dir, Clock& clock) {
  std::filesystem::path path = dir / kBansFile;
  std::vector<Ban> list;
  TW_RETURN_IF_ERROR(LoadJSON(path, list));
  std::map<std::string, Ban, std::less<>> bans;
  for (Ban& ban : list) {
    std::string key = ban.steam_id;
    // If the file lists a steam_id twice, the later entry wins.
    bans.insert_or_assign(std::move(key), std::move(ban));
  }
  return std::unique_ptr<BanDB>(new BanDB(std::move(path), clock, std::move(bans)));
}

}  // namespace tw::manager
