#pragma once

// The player store: every player any game server has ever listed, with play
// time, joins, the last server and staff notes and watch mark, kept in memory
// as a table by Steam ID and written whole to players.json in the data
// directory.
//
// The watch loops credit each listed player on every poll with Seen, which
// only touches memory and marks the store dirty; Flush writes the file when
// it is dirty (the manager calls it every 30 seconds and once when it stops).
// Staff notes and watch marks are written at once by Annotate. A write that
// fails keeps the store dirty, so the next Flush tries again.
//
// The manager owns the one player store of the service. Only copies of
// records leave it.
//
// Thread-safe: any thread may call any operation. One mutex, mu_, guards the
// table and the dirty flag, and is held for the whole of each operation,
// including the file write of Flush. It is a leaf lock: nothing else is
// locked while it is held.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/json_record.h"
#include "base/mutex.h"
#include "base/newest_page.h"
#include "base/status.h"

namespace tw::manager {

inline constexpr char kPlayersFile[] = "players.json";

// One player as kept in memory and in players.json.
struct PlayerRecord {
  std::string steam_id;  // The table key.
  // The name last reported by a game server; empty for a record made by an
  // annotation before the player was ever seen.
  std::string name;
  WallTime first_seen;  // When the record was made.
  WallTime last_seen;   // The last poll that listed the player, or first_seen.
  int64_t seconds = 0;  // Whole seconds online; the fraction waits in the store.
  int64_t joins = 0;
  std::string last_on;  // ID of the server that listed the player last.
  std::string notes;    // Staff notes.
  bool watch = false;   // Staff watch mark.

  friend bool operator==(const PlayerRecord&, const PlayerRecord&) = default;
};

inline auto JsonFields(const PlayerRecord*) {
  return std::make_tuple(json::Req("steam_id", &PlayerRecord::steam_id),
                         json::Req("name", &PlayerRecord::name),
                         json::Req("first_seen", &PlayerRecord::first_seen),
                         json::Req("last_seen", &PlayerRecord::last_seen),
                         json::Req("seconds", &PlayerRecord::seconds),
                         json::Req("joins", &PlayerRecord::joins),
                         json::Opt("last_server", &PlayerRecord::last_on),
                         json::Opt("notes", &PlayerRecord::notes),
                         json::Opt("watch", &PlayerRecord::watch));
}

class PlayerDB {
 public:
  // Opens the store of players.json in `dir`: a missing file is an empty
  // store; an unreadable or malformed file fails with that error and is left
  // as it was. Of two records with the same Steam ID the later one is kept.
  // The store starts clean.
  static Result<std::unique_ptr<PlayerDB>> Open(const std::filesystem::path& dir, Clock& clock);

  PlayerDB(const PlayerDB&) = delete;
  PlayerDB& operator=(const PlayerDB&) = delete;

  // Credits one sighting of a listed player at the current time: the newest
  // name and server win, `elapsed` is added in whole seconds and `joined`
  // counts one join. The fraction of a second left over is kept in memory
  // and added to the player's next sighting, so the stored seconds stay
  // within a second of the sum of every elapsed time since the store was
  // opened. Returns a copy of the record after the update. Never writes the
  // file.
  PlayerRecord Seen(std::string_view steam_id, std::string_view name, std::string_view server_id,
                    std::chrono::nanoseconds elapsed, bool joined) TW_EXCLUDES(mu_);

  // A copy of the player's record, or nullopt when there is none.
  std::optional<PlayerRecord> Get(std::string_view steam_id) const TW_EXCLUDES(mu_);

  // Copies of every record, the most recently seen first.
  std::vector<PlayerRecord> List() const TW_EXCLUDES(mu_);

  // Sets the staff notes and watch mark, making a record (no name, seen now)
  // when the player has none, and writes the file at once, so that staff
  // are never told a note is kept when it is not on disk. Returns the
  // write's outcome; after a failure the change stays in memory and the
  // store dirty, so the next Flush writes it. Callers validate and clean the
  // notes first.
  Status Annotate(std::string_view steam_id, std::string_view notes, bool watch) TW_EXCLUDES(mu_);

  // Writes every record to the file when something changed since the last
  // successful write. A failure is returned and leaves the store dirty.
  Status Flush() TW_EXCLUDES(mu_);

  // Copies of at most `limit` records past `cursor` (from the start when
  // nullopt) in the order of a list read newest first (base/newest_page.h):
  // the most recently seen first, players seen at the same moment by Steam
  // ID, highest first. Only the records of the page are copied.
  std::vector<PlayerRecord> Page(const std::optional<PageCursor>& cursor, size_t limit) const
      TW_EXCLUDES(mu_);

 private:
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  using Table = std::unordered_map<std::string, PlayerRecord, Hash, std::equal_to<>>;

  // A clean store of `recs` (read from `path`). The table is filled here,
  // before the store is shared, so no lock is needed yet.
  PlayerDB(std::filesystem::path path, Clock& clock, Table recs);

  // Writes every record when the store is dirty.
  Status flushLocked() TW_REQUIRES(mu_);
  // The record of `steam_id`, made with first and last seen `now` when the
  // table has none.
  PlayerRecord& recordLocked(std::string_view steam_id, WallTime now) TW_REQUIRES(mu_);

  const std::filesystem::path path_;  // players.json; constant after construction.
  Clock& clock_;

  mutable Mutex mu_;
  Table recs_ TW_GUARDED_BY(mu_);
  // The table changed since the last successful write.
  bool dirty_ TW_GUARDED_BY(mu_) = false;
  // Play time below a whole second not yet added to a record, by Steam ID;
  // never written, so the file keeps whole seconds.
  std::unordered_map<std::string, std::chrono::nanoseconds, Hash, std::equal_to<>> carry_
      TW_GUARDED_BY(mu_);
};

}  // namespace tw::manager
