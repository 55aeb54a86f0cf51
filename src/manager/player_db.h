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
// Each game server's share of the store is capped: a record counts for the
// server that listed the player last, and a server holds at most
// kPlayersPerServer records. When a server at its cap lists a player the
// store does not know, the least recently seen record of that server
// without notes, watch mark or ban makes room; when there is none, the
// newcomer is not kept. A hostile server listing endless fresh Steam IDs
// thus cannot grow the memory or players.json without bound, and no player
// staff care about is ever dropped. Each dropped record and the moment a
// cap is reached are reported (store_cap.h).
//
// The manager owns the one player store of the service. Only copies of
// records leave it.
//
// Thread-safe: any thread may call any operation. One mutex, mu_, guards the
// table and the dirty flag, and is held for the whole of each operation,
// including the file write of Flush. While it is held the store asks its
// `banned` option, which takes the ban store's lock (a leaf); nothing else
// is locked while it is held, and the cap report is made after it is
// released.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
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
#include "manager/store_cap.h"

namespace tw::manager {

inline constexpr char kPlayersFile[] = "players.json";
// The records kept for one game server (the one that listed each player
// last). Far above any real community; it bounds what a hostile server
// that invents players can make Tidewatch hold.
inline constexpr size_t kPlayersPerServer = 50'000;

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
  // The platform the player last joined from, as the server's log names it
  // ("Steam", "PS5", "Xbox", "WinGDK", "None"); empty when never told.
  std::string platform{};

  friend bool operator==(const PlayerRecord&, const PlayerRecord&) = default;
};

inline auto JsonFields(const PlayerRecord*) {
  return std::make_tuple(
      json::Req("steam_id", &PlayerRecord::steam_id), json::Req("name", &PlayerRecord::name),
      json::Req("first_seen", &PlayerRecord::first_seen),
      json::Req("last_seen", &PlayerRecord::last_seen),
      json::Req("seconds", &PlayerRecord::seconds), json::Req("joins", &PlayerRecord::joins),
      json::Opt("last_server", &PlayerRecord::last_on), json::Opt("notes", &PlayerRecord::notes),
      json::Opt("watch", &PlayerRecord::watch), json::Opt("platform", &PlayerRecord::platform));
}

// How a player store is opened; production uses the defaults but for the
// two collaborators the manager hands in.
struct PlayerDBOptions {
  // The records kept for one server; tests lower it.
  size_t per_server = kPlayersPerServer;
  // Whether a ban holds the player, so that his record is never dropped to
  // make room. Asked under the store's lock: it may take only a leaf lock.
  // None means no player is banned.
  std::function<bool(const PlayerRecord&)> banned;
  // Told of every record dropped for a cap, outside the store's lock.
  StoreCapReport on_capped;
};

class PlayerDB {
 public:
  // Opens the store of players.json in `dir`: a missing file is an empty
  // store; an unreadable or malformed file fails with that error and is left
  // as it was. Of two records with the same Steam ID the later one is kept.
  // A server holding more records than its cap (a file of an older
  // Tidewatch, or a lowered cap) loses its least recently seen droppable
  // ones at once; the store starts dirty then, and clean otherwise.
  static Result<std::unique_ptr<PlayerDB>> Open(const std::filesystem::path& dir, Clock& clock,
                                                PlayerDBOptions options = {});

  PlayerDB(const PlayerDB&) = delete;
  PlayerDB& operator=(const PlayerDB&) = delete;

  // Credits one sighting of a listed player at the current time: the newest
  // name and server win, `elapsed` is added in whole seconds and `joined`
  // counts one join. The fraction of a second left over is kept in memory
  // and added to the player's next sighting, so the stored seconds stay
  // within a second of the sum of every elapsed time since the store was
  // opened. Returns a copy of the record after the update. Never writes the
  // file. A player new to the store on a server at its cap takes the place
  // of that server's least recently seen droppable record; without one the
  // player is not kept, and the copy returned is what his record would be.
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

  // Sets the platform of the player whose record the store holds under `id`
  // (in its stored form), for the next Flush to write. Fails with "no such
  // player" (IsNotFound) when there is no record: the store makes records
  // only for players a server listed, or staff noted, so that lines of a
  // server's log cannot grow it. The platform is kept as given.
  Status SetPlatform(std::string_view id, std::string_view platform) TW_EXCLUDES(mu_);

 private:
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  using Table = std::unordered_map<std::string, PlayerRecord, Hash, std::equal_to<>>;

  // One server's share of the table: the records it listed last.
  struct Share {
    size_t records = 0;
    // The share's records without notes or watch mark, least recently seen
    // first; the Steam IDs point into the records themselves.
    std::set<std::pair<WallTime, std::string_view>> droppable;
    // The share was full when it last had to make room, and has not had
    // room since: the cap's report is made once per reaching.
    bool capped = false;
  };

  // A clean store of `recs` (read from `path`). The table is filled here,
  // before the store is shared, so no lock is needed yet.
  PlayerDB(std::filesystem::path path, Clock& clock, PlayerDBOptions options, Table recs);

  PlayerRecord seenLocked(std::string_view steam_id, std::string_view name,
                          std::string_view server_id, std::chrono::nanoseconds elapsed, bool joined,
                          StoreCapped& capped) TW_REQUIRES(mu_);
  // Counts `rec` in the share of its last server, and among the droppable
  // ones when it has no notes and no watch mark; unindexLocked undoes it.
  // Every change of those fields happens between the two.
  void indexLocked(const PlayerRecord& rec) TW_REQUIRES(mu_);
  void unindexLocked(const PlayerRecord& rec) TW_REQUIRES(mu_);
  // Makes room for one more record of `server_id`, dropping the least
  // recently seen unbanned droppable record when the share is full, and
  // notes it in `capped`. False when the share is full and nothing may go.
  bool roomLocked(std::string_view server_id, StoreCapped& capped) TW_REQUIRES(mu_);
  // Fills `capped` for a full share, `reached` when it was not full before.
  void noteCappedLocked(std::string_view server_id, Share& share, StoreCapped& capped)
      TW_REQUIRES(mu_);
  // Drops the least recently seen unbanned droppable record of `share`;
  // false when there is none.
  bool dropOldestLocked(const Share& share) TW_REQUIRES(mu_);
  // Indexes every record and drops records of every share above the cap, as
  // Open does; returns the reports to make.
  std::vector<StoreCapped> trimLocked() TW_REQUIRES(mu_);
  void dropLocked(std::string_view steam_id) TW_REQUIRES(mu_);
  void report(const StoreCapped& capped) const;

  // Writes every record when the store is dirty.
  Status flushLocked() TW_REQUIRES(mu_);
  // The record of `steam_id`, made with first and last seen `now` when the
  // table has none.
  PlayerRecord& recordLocked(std::string_view steam_id, WallTime now) TW_REQUIRES(mu_);

  const std::filesystem::path path_;  // players.json; constant after construction.
  Clock& clock_;
  const PlayerDBOptions options_;

  mutable Mutex mu_;
  Table recs_ TW_GUARDED_BY(mu_);
  // The table changed since the last successful write.
  bool dirty_ TW_GUARDED_BY(mu_) = false;
  // Play time below a whole second not yet added to a record, by Steam ID;
  // never written, so the file keeps whole seconds.
  std::unordered_map<std::string, std::chrono::nanoseconds, Hash, std::equal_to<>> carry_
      TW_GUARDED_BY(mu_);
  // The shares by server ID; a record of no server (made by a note) is in
  // none.
  std::unordered_map<std::string, Share, Hash, std::equal_to<>> shares_ TW_GUARDED_BY(mu_);
};

}  // namespace tw::manager
