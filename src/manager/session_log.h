#pragma once

// The session log: for every player, each stay on a game server (which
// server, when they joined and left, and the name they used), so that staff
// can see a player's history and who was online on a server at a given time.
//
// Finished sessions are appended to sessions.jsonl in the data directory, one
// JSON line each, and read back when Tidewatch starts; sessions still open
// live in memory only and are closed with the stop time when Tidewatch stops
// (CloseAll). Prune drops sessions that ended more than kSessionKeep ago and
// rewrites the file atomically; it also writes any session whose append had
// failed, so a full disk loses nothing that a later tick can save.
//
// The manager owns the one session log of the service; watch loops report
// joins and leaves, the web front end reads copies.
//
// Thread-safe: any thread may call any operation. One mutex guards all state
// and is held across the file writes, which keeps appends in order. It is a
// leaf lock: nothing else is locked while it is held.

#include <chrono>
#include <cstddef>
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
#include "base/newest_page.h"
#include "base/status.h"

namespace tw::manager {

inline constexpr char kSessionsFile[] = "sessions.jsonl";
// How long finished sessions are kept.
inline constexpr std::chrono::hours kSessionKeep{24 * 90};

// One stay of one player on one server. `left` is WallTime{} while the
// player is still online (and then left out of the JSON form).
struct Session {
  std::string server;
  std::string steam_id;
  std::string name;
  WallTime joined{};
  WallTime left{};

  bool Open() const { return left == WallTime{}; }
  friend bool operator==(const Session&, const Session&) = default;
};

inline auto JsonFields(const Session*) {
  return std::make_tuple(json::Req("server", &Session::server),
                         json::Req("steam_id", &Session::steam_id),
                         json::Req("name", &Session::name), json::Req("joined", &Session::joined),
                         json::Opt("left", &Session::left));
}

class SessionLog {
 public:
  // Reads back sessions.jsonl in `dir` (a missing file is an empty log;
  // lines that do not decode are skipped).
  static Result<std::unique_ptr<SessionLog>> Open(const std::filesystem::path& dir, Clock& clock);

  // A player was listed on `server` for the first time since they joined.
  // A session already open for the pair is left as it is.
  void Joined(std::string_view server, std::string_view steam_id, std::string_view name,
              WallTime at) TW_EXCLUDES(mu_);

  // The player is no longer listed on `server`: their open session ends at
  // `at` and is appended to the file. Nothing happens without an open
  // session. A failed append is returned; the session is kept and written by
  // the next Prune.
  Status Left(std::string_view server, std::string_view steam_id, WallTime at) TW_EXCLUDES(mu_);

  // Ends every open session of `server` (or of every server when `server`
  // is empty) at `at`, as at a stop or when a server's loop goes away.
  Status CloseAll(std::string_view server, WallTime at) TW_EXCLUDES(mu_);

  // The player's sessions, newest first (by join time), open ones included:
  // at most `limit` of those that began before `before` (all when nullopt).
  std::vector<Session> ForPlayer(std::string_view steam_id, std::optional<WallTime> before,
                                 size_t limit) const TW_EXCLUDES(mu_);

  // Whole seconds of every kept session of the player, by server; an open
  // session counts up to now.
  std::map<std::string, int64_t> SecondsByServer(std::string_view steam_id) const
      TW_EXCLUDES(mu_);

  // The sessions on `server` that overlap [from, to], in join order.
  std::vector<Session> OnServer(std::string_view server, WallTime from, WallTime to) const
      TW_EXCLUDES(mu_);

  // Drops finished sessions that ended before now - kSessionKeep and, when
  // anything was dropped or an append had failed, rewrites the file.
  Status Prune() TW_EXCLUDES(mu_);

  // One page of the sessions on `server` that overlap [from, to]: the
  // `limit` that joined last among those past `cursor` in the order of a
  // list read newest first (base/newest_page.h; by join time, then by Steam
  // ID), answered in join order (and among equal join times by Steam ID).
  // Only the sessions of the page are copied.
  std::vector<Session> OnServerPage(std::string_view server, WallTime from, WallTime to,
                                    const std::optional<PageCursor>& cursor, size_t limit) const
      TW_EXCLUDES(mu_);

 private:
  SessionLog(std::filesystem::path path, Clock& clock, std::vector<Session> finished);

  Status appendLocked(const Session& s) TW_REQUIRES(mu_);
  Status rewriteLocked() TW_REQUIRES(mu_);

  const std::filesystem::path path_;  // sessions.jsonl; constant after construction.
  Clock& clock_;

  mutable Mutex mu_;
  // Finished sessions in the order they ended (the file's order).
  std::vector<Session> finished_ TW_GUARDED_BY(mu_);
  // Open sessions by (server, Steam ID).
  std::map<std::pair<std::string, std::string>, Session> open_ TW_GUARDED_BY(mu_);
  // An append failed since the last rewrite: the file lacks sessions.
  bool unsaved_ TW_GUARDED_BY(mu_) = false;
};

}  // namespace tw::manager
