#include "manager/player_db.h"

#include <algorithm>
#include <utility>

#include "manager/save_json.h"

namespace tw::manager {

PlayerDB::PlayerDB(std::filesystem::path path, Clock& clock, Table recs)
    : path_(std::move(path)), clock_(clock), recs_(std::move(recs)) {}

PlayerRecord& PlayerDB::recordLocked(std::string_view steam_id, WallTime now) {
  auto it = recs_.find(steam_id);
  if (it == recs_.end()) {
    PlayerRecord rec;
    rec.steam_id = std::string(steam_id);
    rec.first_seen = now;
    rec.last_seen = now;
    it = recs_.emplace(rec.steam_id, std::move(rec)).first;
  }
  return it->second;
}

PlayerRecord PlayerDB::Seen(std::string_view steam_id, std::string_view name,
                            std::string_view server_id, std::chrono::nanoseconds elapsed,
                            bool joined) {
  MutexLock lock(mu_);
  WallTime now = clock_.Now();
  PlayerRecord& rec = recordLocked(steam_id, now);
  rec.name = std::string(name);
  rec.last_seen = now;
  rec.last_on = std::string(server_id);
  // The file keeps whole seconds; the fraction left over is carried in
  // memory to the player's next sighting, so that short polls add up to the
  // time actually played instead of losing up to a second each.
  auto carried = carry_.find(steam_id);
  const std::chrono::nanoseconds total =
      std::max(elapsed, std::chrono::nanoseconds(0)) +
      (carried == carry_.end() ? std::chrono::nanoseconds(0) : carried->second);
  const std::chrono::seconds whole = std::chrono::floor<std::chrono::seconds>(total);
  rec.seconds += whole.count();
  if (total == whole) {
    if (carried != carry_.end()) carry_.erase(carried);
  } else if (carried == carry_.end()) {
    carry_.emplace(std::string(steam_id), total - whole);
  } else {
    carried->second = total - whole;
  }
  if (joined) ++rec.joins;
  dirty_ = true;
  return rec;
}

std::optional<PlayerRecord> PlayerDB::Get(std::string_view steam_id) const {
  MutexLock lock(mu_);
  auto it = recs_.find(steam_id);
  if (it == recs_.end()) return std::nullopt;
  return it->second;
}

std::vector<PlayerRecord> PlayerDB::List() const {
  std::vector<PlayerRecord> out;
  {
    MutexLock lock(mu_);
    out.reserve(recs_.size());
    for (const auto& [id, rec] : recs_) out.push_back(rec);
  }
  std::sort(out.begin(), out.end(), [](const PlayerRecord& a, const PlayerRecord& b) {
    return a.last_seen > b.last_seen;
  });
  return out;
}

std::vector<PlayerRecord> PlayerDB::Page(const std::optional<PageCursor>& cursor,
                                         size_t limit) const {
  NewestPage<PlayerRecord> page(cursor, limit, [](const PlayerRecord& r) {
    return PageKey(r.last_seen, r.steam_id);
  });
  std::vector<PlayerRecord> out;
  MutexLock lock(mu_);
  for (const auto& [id, rec] : recs_) page.Offer(rec);
  std::vector<const PlayerRecord*> picked = std::move(page).Take();
  out.reserve(picked.size());
  for (const PlayerRecord* rec : picked) out.push_back(*rec);
  return out;
}

Status PlayerDB::Annotate(std::string_view steam_id, std::string_view notes, bool watch) {
  MutexLock lock(mu_);
  PlayerRecord& rec = recordLocked(steam_id, clock_.Now());
  rec.notes = std::string(notes);
  rec.watch = watch;
  dirty_ = true;
  return flushLocked();
}

Status PlayerDB::Flush() {
  MutexLock lock(mu_);
  return flushLocked();
}

Status PlayerDB::flushLocked() {
  if (!dirty_) return Status();
  boost::json::array arr;
  arr.reserve(recs_.size());
  for (const auto& [id, rec] : recs_) arr.push_back(json::ToValue(rec));
  Status st = SaveJSON(path_, boost::json::value(std::move(arr)));
  if (st.ok()) dirty_ = false;
  return st;
}

Result<std::unique_ptr<PlayerDB>> PlayerDB::Open(const std::filesystem::path& dir, Clock& clock) {
  std::filesystem::path path = dir / kPlayersFile;
  std::vector<PlayerRecord> list;
  if (Status st = LoadJSON(path, list); !st.ok()) return st;
  Table recs;
  for (PlayerRecord& rec : list) {
    std::string key = rec.steam_id;
    recs.insert_or_assign(std::move(key), std::move(rec));
  }
  return std::unique_ptr<PlayerDB>(new PlayerDB(std::move(path), clock, std::move(recs)));
}

}  // namespace tw::manager
