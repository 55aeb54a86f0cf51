#pragma once

// The ban store: every ban Tidewatch holds, at most one per Steam ID, kept
// in memory and written whole to bans.json in the data directory, newest
// first, on every change. A change whose write fails stays in force and
// leaves the store dirty; Flush (every housekeeping tick) writes it again
// until a write succeeds.
//
// The watch loops ask Active for every listed player; the manager's ban and
// unban call Add and Remove; housekeeping lifts the bans that Expired returns.
// The ban list that game servers fetch keeps its encoded text until Changes
// moves on.
//
// The manager owns the one ban store of the service. Only copies of bans
// leave it.
//
// Thread-safe: any thread may call any operation. One mutex, mu_, guards the
// table and is held for the whole of each operation, including the file
// write of Add and Remove. It is a leaf lock: nothing else is locked while it
// is held. Changes reads its counter without the lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/json_record.h"
#include "base/mutex.h"
#include "base/status.h"

namespace tw::manager {

inline constexpr char kBansFile[] = "bans.json";

// One ban as kept in memory and in bans.json.
struct Ban {
  std::string steam_id;  // The table key.
  std::string name;      // The player's name when banned.
  std::string reason;
  // Who banned: a dashboard user's name, "token:" and an API token's name,
  // or "tidewatch" for Tidewatch itself.
  std::string by;
  WallTime at;                       // When the ban was made.
  std::optional<WallTime> expires;   // End of a timed ban; absent for a permanent one.
  std::vector<std::string> servers;  // IDs of the servers covered; empty for every server.

  // True when the ban is permanent or `moment` is strictly before its end:
  // at the very instant it expires the ban no longer holds.
  bool Active(WallTime moment) const;
  // True when the ban covers every server or names `server_id` exactly
  // (case and all).
  bool Covers(std::string_view server_id) const;

  friend bool operator==(const Ban&, const Ban&) = default;
};

inline auto JsonFields(const Ban*) {
  return std::make_tuple(json::Req("steam_id", &Ban::steam_id), json::Opt("name", &Ban::name),
                         json::Opt("reason", &Ban::reason), json::Req("by", &Ban::by),
                         json::Req("at", &Ban::at), json::Opt("expires", &Ban::expires),
                         json::Opt("servers", &Ban::servers));
}

class BanDB {
 public:
  // Opens the store of bans.json in `dir`: a missing file is an empty store;
  // an unreadable or malformed file fails with that error and is left as it
  // was. Of two bans with the same Steam ID the later one in the file is kept.
  static Result<std::unique_ptr<BanDB>> Open(const std::filesystem::path& dir, Clock& clock);

  BanDB(const BanDB&) = delete;
  BanDB& operator=(const BanDB&) = delete;

  // Stores the ban under its Steam ID, replacing whatever ban that Steam ID
  // had, then writes the file. The ban stays stored even when the write
  // fails; the returned Status is the write's outcome, and the change
  // reaches the file with the next successful write (of a change or Flush).
  Status Add(Ban ban) TW_EXCLUDES(mu_);

  // Removes and returns the ban of `steam_id`, then writes the file; when
  // `saved` is given it receives the write's outcome, as Add returns it.
  // Without a ban returns nullopt and writes nothing (`saved` ok).
  std::optional<Ban> Remove(std::string_view steam_id, Status* saved = nullptr) TW_EXCLUDES(mu_);

  // Writes the file again when an earlier write failed; ok when there is
  // nothing to write. A failure leaves the store dirty for the next Flush.
  Status Flush() TW_EXCLUDES(mu_);

  // The ban of `steam_id` when it is active now and covers `server_id`.
  std::optional<Ban> Active(std::string_view steam_id, std::string_view server_id) const
      TW_EXCLUDES(mu_);

  // Copies of every ban, newest first by `at`.
  std::vector<Ban> List() const TW_EXCLUDES(mu_);

  // The bans active now that were made under the player name `name`, in no
  // particular order; only those are copied.
  std::vector<Ban> ActiveByName(std::string_view name) const TW_EXCLUDES(mu_);

  // The bans with an end that are no longer active at `moment`, in no
  // particular order. They stay in the store.
  std::vector<Ban> Expired(WallTime moment) const TW_EXCLUDES(mu_);

  // How many times the table has changed since Open: every Add, and every
  // Remove that removed a ban, counts one, whether its write succeeded or
  // not. It grows once the change is in the table, so a List that begins
  // after reading it holds at least the changes counted. Never blocks: it
  // takes no lock, and may be read on the HTTP server's I/O threads.
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  // A store of `bans` (read from `path`) that starts clean. The table is
  // filled here, before the store is shared, so no lock is needed yet.
  BanDB(std::filesystem::path path, Clock& clock, std::map<std::string, Ban, std::less<>> bans);

  // Every ban, newest first.
  std::vector<Ban> sortedLocked() const TW_REQUIRES(mu_);
  // Writes every ban through SaveJSON.
  Status saveLocked() TW_REQUIRES(mu_);

  const std::filesystem::path path_;  // bans.json; constant after construction.
  Clock& clock_;

  mutable Mutex mu_;
  std::map<std::string, Ban, std::less<>> bans_ TW_GUARDED_BY(mu_);  // The bans by Steam ID.
  // The last write failed: the file lags behind bans_.
  bool dirty_ TW_GUARDED_BY(mu_) = false;
  // Written under mu_ right after each change of bans_; read without it.
  std::atomic<uint64_t> changes_{0};
};

}  // namespace tw::manager
