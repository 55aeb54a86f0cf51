#pragma once

// The session log: for every player, each stay on a game server (which
// server, when they joined and left, and the name they used), so that staff
// can see a player's history and who was online on a server at a given time.
//
// Finished sessions are appended to sessions.jsonl in the data directory, one
// JSON line each, and read back when Tidewatch starts. Sessions still open
// are closed with the stop time when Tidewatch stops (CloseAll); every
// housekeeping tick also writes them with the time to sessions-open.json
// (Checkpoint), so that after a crash or a kill the next start closes them
// at the last checkpoint instead of losing them.
//
// Prune, at every housekeeping tick, drops sessions that ended more than
// kSessionKeep ago at most once per kPruneEvery, and rewrites the file
// atomically when it dropped any; it also rewrites it at once when an
// append had failed (so a full disk loses nothing that a later tick can
// save) or when the file holds more lines of dropped sessions than of kept
// ones.
//
// Each game server keeps at most kSessionsPerServer sessions, open ones
// included: a join on a server at its cap drops that server's oldest
// finished session, or is not kept when all its sessions are open. Each
// dropped session and the moment a cap is reached are reported
// (store_cap.h). With the rewrite above, memory and file stay bounded
// whatever a game server lists.
//
// The manager owns the one session log of the service; watch loops report
// joins and leaves, the web front end reads copies.
//
// Thread-safe: any thread may call any operation. One mutex guards all state
// and is held across the file writes, which keeps appends in order. It is a
// leaf lock: nothing else is locked while it is held; the cap report is made
// after it is released.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
#include "manager/store_cap.h"

namespace tw::manager {

inline constexpr char kSessionsFile[] = "sessions.jsonl";
// The open sessions at the last checkpoint.
inline constexpr char kOpenSessionsFile[] = "sessions-open.json";
// How long finished sessions are kept.
inline constexpr std::chrono::hours kSessionKeep{24 * 90};
// How often Prune drops the sessions past kSessionKeep (and rewrites the
// file for them); by the monotonic clock.
inline constexpr std::chrono::hours kPruneEvery{24};
// The sessions kept for one game server. Far above any real community in 90
// days; it bounds what a hostile server that invents players can make
// Tidewatch hold.
inline constexpr size_t kSessionsPerServer = 250'000;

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

// How a session log is opened; production uses the defaults but for the
// report the manager hands in.
struct SessionLogOptions {
  // The sessions kept for one server; tests lower it.
  size_t per_server = kSessionsPerServer;
  // Told of every session dropped for a cap, outside the log's lock.
  StoreCapReport on_capped;
};

class SessionLog {
 public:
  // Reads back sessions.jsonl in `dir` (a missing file is an empty log;
  // lines that do not decode are skipped). The sessions of the last
  // checkpoint in sessions-open.json are closed at its time and appended,
  // except those the log already holds finished (closed after the
  // checkpoint); the checkpoint is then emptied. A checkpoint that does not
  // decode is ignored. A server above its cap loses its oldest sessions.
  static Result<std::unique_ptr<SessionLog>> Open(const std::filesystem::path& dir, Clock& clock,
                                                  SessionLogOptions options = {});

  // A player was listed on `server` for the first time since they joined.
  // A session already open for the pair is left as it is. On a server at
  // its cap the server's oldest finished session makes room; without one
  // the session is not kept.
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
  std::map<std::string, int64_t> SecondsByServer(std::string_view steam_id) const TW_EXCLUDES(mu_);

  // The sessions on `server` that overlap [from, to], in join order.
  std::vector<Session> OnServer(std::string_view server, WallTime from, WallTime to) const
      TW_EXCLUDES(mu_);

  // At the first call and then once kPruneEvery has passed since the last
  // pruning, drops finished sessions that ended before now - kSessionKeep.
  // Rewrites the file when that dropped anything, when an append had
  // failed, or when the file holds more lines of dropped sessions than of
  // kept ones.
  Status Prune() TW_EXCLUDES(mu_);

  // Writes the open sessions and the current time to sessions-open.json,
  // atomically; nothing when none is open and the file already says so.
  Status Checkpoint() TW_EXCLUDES(mu_);

  // One page of the sessions on `server` that overlap [from, to]: the
  // `limit` that joined last among those past `cursor` in the order of a
  // list read newest first (base/newest_page.h; by join time, then by Steam
  // ID), answered in join order (and among equal join times by Steam ID).
  // Only the sessions of the page are copied.
  std::vector<Session> OnServerPage(std::string_view server, WallTime from, WallTime to,
                                    const std::optional<PageCursor>& cursor, size_t limit) const
      TW_EXCLUDES(mu_);

 private:
  // One server's sessions.
  struct Share {
    std::deque<Session> finished;                      // In the order they ended.
    std::map<std::string, Session, std::less<>> open;  // By Steam ID.
    // The share was full when it last had to make room, and has not had
    // room since: the cap's report is made once per reaching.
    bool capped = false;
  };

  SessionLog(std::filesystem::path path, std::filesystem::path open_path, Clock& clock,
             SessionLogOptions options);

  // Adds `s` to its server's finished sessions, as read from the file.
  void keepLocked(Session s) TW_REQUIRES(mu_);
  // Closes the checkpoint's sessions that the file does not hold finished
  // and appends them; then empties the checkpoint.
  Status recoverLocked(WallTime at, std::vector<Session> open) TW_REQUIRES(mu_);
  // Makes room for one more session of `share`, dropping its oldest
  // finished one when it is full, and notes it in `capped`. False when the
  // share is full of open sessions.
  bool roomLocked(std::string_view server, Share& share, StoreCapped& capped) TW_REQUIRES(mu_);
  void noteCappedLocked(std::string_view server, Share& share, StoreCapped& capped)
      TW_REQUIRES(mu_);
  // Drops the oldest sessions of every share above the cap, as Open does;
  // returns the reports to make.
  std::vector<StoreCapped> trimLocked() TW_REQUIRES(mu_);
  // Drops the finished sessions that ended before `cutoff`.
  void expireLocked(WallTime cutoff) TW_REQUIRES(mu_);
  Status finishLocked(Share& share, std::map<std::string, Session, std::less<>>::iterator it,
                      WallTime at) TW_REQUIRES(mu_);
  Status appendLocked(const std::string& lines) TW_REQUIRES(mu_);
  Status rewriteLocked() TW_REQUIRES(mu_);
  Status checkpointLocked(WallTime at) TW_REQUIRES(mu_);
  void report(const StoreCapped& capped) const;

  // sessions.jsonl and sessions-open.json; constant after construction.
  const std::filesystem::path path_;
  const std::filesystem::path open_path_;
  Clock& clock_;
  const SessionLogOptions options_;

  mutable Mutex mu_;
  // Every server's sessions, by server ID.
  std::map<std::string, Share, std::less<>> shares_ TW_GUARDED_BY(mu_);
  // The finished sessions of every share together.
  size_t kept_ TW_GUARDED_BY(mu_) = 0;
  // Lines of the file whose sessions are no longer kept.
  size_t stale_ TW_GUARDED_BY(mu_) = 0;
  // An append failed since the last rewrite: the file lacks sessions.
  bool unsaved_ TW_GUARDED_BY(mu_) = false;
  // When Prune last dropped the sessions past their keep; none before the
  // first call.
  std::optional<Clock::Mono> pruned_ TW_GUARDED_BY(mu_);
  // The checkpoint file is known to hold no open session.
  bool checkpoint_empty_ TW_GUARDED_BY(mu_) = false;
};

}  // namespace tw::manager
