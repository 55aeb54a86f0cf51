/*
 * Keeps player records in memory and writes them to one JSON file, with a cap on how many records
 * each server may hold. A record counts towards the share of the server it was last seen on, and
 * the share also orders by last sighting those that may be dropped. A sighting of a new player on
 * a full server pushes out the oldest such record, or goes unsaved if none can go. Sightings just
 * mark the table dirty until a flush, while staff notes are written at once. Open loads the file
 * and builds the shares before handing the store out.
 */
#include "manager/player_db.h"

#include <algorithm>
#include <utility>

#include "manager/save_json.h"

namespace tw::manager {

// Leaves the shares empty: trimLocked builds them once the records sit in recs_, because the index
// holds views into those records.
PlayerDB::PlayerDB(std::filesystem::path path, Clock& clock, PlayerDBOptions options, Table recs)
    : path_(std::move(path)), clock_(clock), options_(std::move(options)), recs_(std::move(recs)) {}

void PlayerDB::indexLocked(const PlayerRecord& rec) {
  if (rec.last_on.empty()) return;
  auto it = shares_.find(rec.last_on);
  if (it == shares_.end()) it = shares_.emplace(rec.last_on, Share{}).first;
  ++it->second.records;
  // Players with notes or a watch mark count towards the cap but are never candidates for
  // dropping.
  if (rec.notes.empty() && !rec.watch) {
    it->second.droppable.emplace(rec.last_seen, std::string_view(rec.steam_id));
  }
}

// Must run before last_on, last_seen or steam_id change or the record is erased: the old values
// are what find its entry, and that entry's view points into the record.
void PlayerDB::unindexLocked(const PlayerRecord& rec) {
  if (rec.last_on.empty()) return;
  auto it = shares_.find(rec.last_on);
  if (it == shares_.end()) return;
  --it->second.records;
  it->second.droppable.erase(std::make_pair(rec.last_seen, std::string_view(rec.steam_id)));
}

void PlayerDB::dropLocked(std::string_view steam_id) {
  auto it = recs_.find(steam_id);
  if (it == recs_.end()) return;
  unindexLocked(it->second);
  if (auto carried = carry_.find(steam_id); carried != carry_.end()) carry_.erase(carried);
  recs_.erase(it);
  dirty_ = true;
}

bool PlayerDB::dropOldestLocked(const Share& share) {
  for (const auto& [seen, id] : share.droppable) {
    // Bans are checked at the moment of dropping, so a banned player stays among the candidates
    // and is passed over each time. The callback runs with mu_ held.
    if (options_.banned && options_.banned(recs_.find(id)->second)) continue;
    // Dropping erases the set entry this loop stands on, so the loop must return right after it.
    dropLocked(std::string(id));
    return true;
  }
  return false;
}

void PlayerDB::noteCappedLocked(std::string_view server_id, Share& share, StoreCapped& capped) {
  capped.server = std::string(server_id);
  capped.store = kStorePlayers;
  capped.cap = options_.per_server;
  // True just for the first report since the share was last found below its cap; roomLocked clears
  // the mark.
  capped.reached = !share.capped;
  share.capped = true;
}

// With a cap of 100 and 100 records, one is dropped and the newcomer makes it 100 again. False
// means that nobody could be dropped. A server without a share yet has room.
bool PlayerDB::roomLocked(std::string_view server_id, StoreCapped& capped) {
  auto it = shares_.find(server_id);
  if (it == shares_.end()) return true;
  Share& share = it->second;
  if (share.records < options_.per_server) {
    share.capped = false;
    return true;
  }
  noteCappedLocked(server_id, share, capped);
  ++capped.dropped;  // The record that goes, or the newcomer.
  return dropOldestLocked(share);
}

// A record created here has no last_on, so it belongs to no share and cannot be dropped until a
// sighting gives it a server.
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

void PlayerDB::report(const StoreCapped& capped) const {
  if (capped.dropped == 0 || !options_.on_capped) return;
  options_.on_capped(capped);
}

PlayerRecord PlayerDB::Seen(std::string_view steam_id, std::string_view name,
                            std::string_view server_id, std::chrono::nanoseconds elapsed,
                            bool joined) {
  StoreCapped capped;
  PlayerRecord rec;
  {
    MutexLock lock(mu_);
    rec = seenLocked(steam_id, name, server_id, elapsed, joined, capped);
  }
  // Called after mu_ is released, so the callback does not run under the store's lock.
  report(capped);
  return rec;
}

PlayerRecord PlayerDB::seenLocked(std::string_view steam_id, std::string_view name,
                                  std::string_view server_id, std::chrono::nanoseconds elapsed,
                                  bool joined, StoreCapped& capped) {
  WallTime now = clock_.Now();
  // Room is asked for new players alone; one already on record is updated even if this sighting
  // moves them to a full server.
  if (!recs_.contains(steam_id) && !roomLocked(server_id, capped)) {
    // The share is full of players staff care about: the newcomer is shown
    // as seen but not kept.
    const auto credited = std::max(elapsed, std::chrono::nanoseconds(0));
    return PlayerRecord{std::string(steam_id),
                        std::string(name),
                        now,
                        now,
                        std::chrono::floor<std::chrono::seconds>(credited).count(),
                        joined ? 1 : 0,
                        std::string(server_id),
                        "",
                        false};
  }
  PlayerRecord& rec = recordLocked(steam_id, now);
  // Taken out under the old server and time, then put back by indexLocked below once both are
  // updated.
  unindexLocked(rec);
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
  // With 0.7 s carried and 2.6 s elapsed, the total of 3.3 s adds 3 to the record and carries 0.3
  // s on. A negative elapsed time counts as zero.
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
  indexLocked(rec);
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
  // Newest first, sorted on the copies so that the lock is not held for it.
  std::sort(out.begin(), out.end(),
            [](const PlayerRecord& a, const PlayerRecord& b) { return a.last_seen > b.last_seen; });
  return out;
}

std::vector<PlayerRecord> PlayerDB::Page(const std::optional<PageCursor>& cursor,
                                         size_t limit) const {
  NewestPage<PlayerRecord> page(
      cursor, limit, [](const PlayerRecord& r) { return PageKey(r.last_seen, r.steam_id); });
  std::vector<PlayerRecord> out;
  MutexLock lock(mu_);
  for (const auto& [id, rec] : recs_) page.Offer(rec);
  // The picked pointers refer to records in recs_, so the lock has to last until they are copied
  // out.
  std::vector<const PlayerRecord*> picked = std::move(page).Take();
  out.reserve(picked.size());
  for (const PlayerRecord* rec : picked) out.push_back(*rec);
  return out;
}

Status PlayerDB::Annotate(std::string_view steam_id, std::string_view notes, bool watch) {
  MutexLock lock(mu_);
  // Staff may annotate a player who was never seen; this creates the record.
  PlayerRecord& rec = recordLocked(steam_id, clock_.Now());
  unindexLocked(rec);
  rec.notes = std::string(notes);
  rec.watch = watch;
  indexLocked(rec);
  dirty_ = true;
  // If the write fails, the caller gets the error but the change stays in memory and dirty, so the
  // next flush tries again.
  return flushLocked();
}

Status PlayerDB::SetPlatform(std::string_view id, std::string_view platform) {
  MutexLock lock(mu_);
  auto it = recs_.find(id);
  if (it == recs_.end()) return Status(Status::Code::kNotFound, "no such player");
  if (it->second.platform == platform) return Status();
  // The platform plays no part in the shares, so no reindexing is needed.
  it->second.platform = std::string(platform);
  dirty_ = true;
  return Status();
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
  // Written with mu_ held, so other calls wait for the disk.
  Status st = SaveJSON(path_, boost::json::value(std::move(arr)));
  if (st.ok()) dirty_ = false;
  return st;
}

// Meant to run once on a fresh table: a second run would count every record twice. With a cap of
// 100 and 103 records it drops 3, or fewer if candidates run out, which leaves the share above its
// cap.
std::vector<StoreCapped> PlayerDB::trimLocked() {
  for (auto& [id, rec] : recs_) indexLocked(rec);
  std::vector<StoreCapped> reports;
  for (auto& [server, share] : shares_) {
    if (share.records <= options_.per_server) continue;
    StoreCapped capped;
    noteCappedLocked(server, share, capped);
    while (share.records > options_.per_server && dropOldestLocked(share)) ++capped.dropped;
    reports.push_back(std::move(capped));
  }
  return reports;
}

Result<std::unique_ptr<PlayerDB>> PlayerDB::Open(const std::filesystem::path& dir, Clock& clock,
                                                 PlayerDBOptions options) {
  std::filesystem::path path = dir / kPlayersFile;
  std::vector<PlayerRecord> list;
  TW_RETURN_IF_ERROR(LoadJSON(path, list));
  Table recs;
  for (PlayerRecord& rec : list) {
    // The key is copied out first because the record is moved in the same call. If an id appears
    // twice in the file, the later entry wins.
    std::string key = rec.steam_id;
    recs.insert_or_assign(std::move(key), std::move(rec));
  }
  std::unique_ptr<PlayerDB> db(
      new PlayerDB(std::move(path), clock, std::move(options), std::move(recs)));
  std::vector<StoreCapped> reports;
  {
    MutexLock lock(db->mu_);
    reports = db->trimLocked();
  }
  for (const StoreCapped& capped : reports) db->report(capped);
  return db;
}

}  // namespace tw::manager
