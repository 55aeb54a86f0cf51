/*
 * Keeps each server's player sessions in memory, open ones keyed by Steam ID and finished ones in
 * the order they ended, and mirrors them in two files. Finished sessions are appended as JSON
 * lines to one file; the open ones are saved whole to a checkpoint. Open loads both and turns
 * sessions left in the checkpoint into finished ones. After that Joined opens a session, Left and
 * CloseAll finish it, and Prune expires old ones and rewrites the line file. One mutex guards the
 * shares and their counters, and the methods ending in Locked need it held.
 */
#include "manager/session_log.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/append_file.h"
#include "base/atomic_file.h"
#include "manager/save_json.h"

namespace tw::manager {
namespace {

// sessions-open.json: the sessions open at `at`.
struct OpenCheckpoint {
  // Becomes the leaving time of these sessions when they are recovered at the next start.
  WallTime at{};
  std::vector<Session> sessions;
};

auto JsonFields(const OpenCheckpoint*) {
  return std::make_tuple(json::Req("checkpoint", &OpenCheckpoint::at),
                         json::Req("sessions", &OpenCheckpoint::sessions));
}

std::string lineOf(const Session& s) { return json::Marshal(s) + "\n"; }

// Truncates, so 1.9 s counts as 1; an end before the start, as after a clock change, counts as 0.
int64_t wholeSeconds(WallTime from, WallTime to) {
  if (to <= from) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

// The finished sessions of a sessions.jsonl text; lines that are not a
// finished session are skipped.
std::vector<Session> decodeLines(std::string_view text) {
  std::vector<Session> out;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed is still tried. Skipped lines do not count as stale and stay
    // in the file until a rewrite.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    Session s;
    if (json::Unmarshal(line, s).ok() && !s.Open() && !s.steam_id.empty()) {
      out.push_back(std::move(s));
    }
  }
  return out;
}

// The sessions of the checkpoint in `path`: none when there is no file or
// it does not decode.
Result<OpenCheckpoint> readCheckpoint(const std::filesystem::path& path) {
  TW_ASSIGN_OR_RETURN(const auto text, LoadJSONText(path));
  OpenCheckpoint cp;
  // Undecodable text counts as an empty checkpoint, while a read error has already been returned
  // above.
  if (!text.has_value() || !json::Unmarshal(*text, cp).ok()) return OpenCheckpoint{};
  return cp;
}

}  // namespace

SessionLog::SessionLog(std::filesystem::path path, std::filesystem::path open_path, Clock& clock,
                       SessionLogOptions options)
    : path_(std::move(path)),
      open_path_(std::move(open_path)),
      clock_(clock),
      options_(std::move(options)) {}

Result<std::unique_ptr<SessionLog>> SessionLog::Open(const std::filesystem::path& dir, Clock& clock,
                                                     SessionLogOptions options) {
  std::filesystem::path path = dir / kSessionsFile;
  std::vector<Session> finished;
  auto text = ReadFile(path);
  if (text.ok()) {
    finished = decodeLines(*text);
  } else if (!text.error().IsNotFound()) {
    // Starting anyway would be harmful: a later rewrite replaces the file with what memory holds,
    // and so would lose the history that could not be read.
    return text.error();
  }
  TW_ASSIGN_OR_RETURN(OpenCheckpoint checkpoint, readCheckpoint(dir / kOpenSessionsFile));

  std::unique_ptr<SessionLog> log(
      new SessionLog(std::move(path), dir / kOpenSessionsFile, clock, std::move(options)));
  std::vector<StoreCapped> reports;
  {
    MutexLock lock(log->mu_);
    // Must be set before recoverLocked, whose checkpointLocked call skips the write that empties
    // the file when this flag is true. The finished sessions must be loaded first too, since
    // recovery compares against them.
    log->checkpoint_empty_ = checkpoint.sessions.empty();
    for (Session& s : finished) log->keepLocked(std::move(s));
    // A failed append or emptying is no reason not to start: the sessions
    // are kept in memory and the next Prune or Checkpoint writes them.
    (void)log->recoverLocked(checkpoint.at, std::move(checkpoint.sessions));
    reports = log->trimLocked();
  }
  for (const StoreCapped& capped : reports) log->report(capped);
  return log;
}

void SessionLog::keepLocked(Session s) {
  auto it = shares_.find(s.server);
  if (it == shares_.end()) it = shares_.emplace(s.server, Share{}).first;
  it->second.finished.push_back(std::move(s));
  ++kept_;
}

// Finishes the sessions that were open at the last checkpoint. They are appended before the
// checkpoint is emptied, so a stop between the two steps leaves them in both files, and the next
// start recognizes them by server, Steam ID and join time.
Status SessionLog::recoverLocked(WallTime at, std::vector<Session> open) {
  if (open.empty()) return Status();
  // A session a loop closed after the checkpoint is in the file already.
  std::set<std::tuple<std::string_view, std::string_view, WallTime>> finished;
  // The keys are views into the kept sessions' strings, so no kept session may be removed while
  // the set is in use.
  for (const auto& [server, share] : shares_) {
    for (const Session& s : share.finished) finished.emplace(s.server, s.steam_id, s.joined);
  }
  std::string lines;
  for (Session& s : open) {
    if (s.server.empty() || s.steam_id.empty()) continue;
    if (finished.contains({s.server, s.steam_id, s.joined})) continue;
    // A session joined at 10:05 under a checkpoint of 10:04 ends at 10:05, with length zero, not
    // before it began.
    s.left = std::max(at, s.joined);
    lines += lineOf(s);
    keepLocked(std::move(s));
  }
  Status appended = lines.empty() ? Status() : appendLocked(lines);
  Status emptied = checkpointLocked(clock_.Now());
  return appended.ok() ? emptied : appended;
}

// Called without the lock, so a slow callback holds up no other caller and may use the log itself.
void SessionLog::report(const StoreCapped& capped) const {
  if (capped.dropped == 0 || !options_.on_capped) return;
  options_.on_capped(capped);
}

void SessionLog::noteCappedLocked(std::string_view server, Share& share, StoreCapped& capped) {
  capped.server = std::string(server);
  capped.store = kStoreSessions;
  capped.cap = options_.per_server;
  // True for the first drop of a run at the cap; it can become true again once roomLocked has
  // found a free place.
  capped.reached = !share.capped;
  share.capped = true;
}

// Makes place for one more session, counting finished and open ones together. With a cap of 3, two
// finished and one open, the finished session that ended first goes. With three open there is
// nothing to drop, so the newcomer is refused.
bool SessionLog::roomLocked(std::string_view server, Share& share, StoreCapped& capped) {
  if (share.finished.size() + share.open.size() < options_.per_server) {
    share.capped = false;
    return true;
  }
  noteCappedLocked(server, share, capped);
  ++capped.dropped;  // The oldest session, or the newcomer.
  if (share.finished.empty()) return false;
  share.finished.pop_front();
  --kept_;
  // The dropped session's line is still in the file; stale_ counts such lines for Prune.
  ++stale_;
  return true;
}

// Cuts shares above the cap down to it: 103 finished under a cap of 100 lose the first 3. Open
// sessions are not dropped, even if they alone exceed the cap.
std::vector<StoreCapped> SessionLog::trimLocked() {
  std::vector<StoreCapped> reports;
  for (auto& [server, share] : shares_) {
    if (share.finished.size() + share.open.size() <= options_.per_server) continue;
    StoreCapped capped;
    noteCappedLocked(server, share, capped);
    while (share.finished.size() + share.open.size() > options_.per_server &&
           !share.finished.empty()) {
      share.finished.pop_front();
      --kept_;
      ++stale_;
      ++capped.dropped;
    }
    reports.push_back(std::move(capped));
  }
  return reports;
}

void SessionLog::Joined(std::string_view server, std::string_view steam_id, std::string_view name,
                        WallTime at) {
  StoreCapped capped;
  {
    MutexLock lock(mu_);
    auto it = shares_.find(server);
    if (it == shares_.end()) it = shares_.emplace(std::string(server), Share{}).first;
    Share& share = it->second;
    // A repeated join keeps the first join time and name.
    if (share.open.contains(steam_id)) return;
    if (roomLocked(server, share, capped)) {
      share.open.emplace(std::string(steam_id), Session{std::string(server), std::string(steam_id),
                                                        std::string(name), at, WallTime{}});
    }
  }
  report(capped);
}

// Moves a session from open to finished, which leaves the share's total unchanged, so the cap
// needs no check. The session stays in memory even when the append fails. `it` is invalid
// afterwards.
Status SessionLog::finishLocked(Share& share,
                                std::map<std::string, Session, std::less<>>::iterator it,
                                WallTime at) {
  Session s = std::move(it->second);
  share.open.erase(it);
  s.left = std::max(at, s.joined);
  std::string line = lineOf(s);
  share.finished.push_back(std::move(s));
  ++kept_;
  return appendLocked(line);
}

Status SessionLog::Left(std::string_view server, std::string_view steam_id, WallTime at) {
  MutexLock lock(mu_);
  auto share = shares_.find(server);
  // An unknown server or player is no error; a newcomer refused at the cap also ends up here when
  // leaving.
  if (share == shares_.end()) return Status();
  auto it = share->second.open.find(steam_id);
  if (it == share->second.open.end()) return Status();
  return finishLocked(share->second, it, at);
}

// An empty `server` means every server. A failed append does not stop the loop: the remaining
// sessions are closed too, and the first error is returned.
Status SessionLog::CloseAll(std::string_view server, WallTime at) {
  MutexLock lock(mu_);
  Status first;
  for (auto& [id, share] : shares_) {
    if (!server.empty() && id != server) continue;
    while (!share.open.empty()) {
      if (Status st = finishLocked(share, share.open.begin(), at); !st.ok() && first.ok()) {
        first = st;
      }
    }
  }
  return first;
}

std::vector<Session> SessionLog::ForPlayer(std::string_view steam_id,
                                           std::optional<WallTime> before, size_t limit) const {
  std::vector<Session> out;
  {
    MutexLock lock(mu_);
    auto wanted = [&](const Session& s) {
      return s.steam_id == steam_id && (!before || s.joined < *before);
    };
    for (const auto& [server, share] : shares_) {
      for (const Session& s : share.finished) {
        if (wanted(s)) out.push_back(s);
      }
      auto open = share.open.find(steam_id);
      if (open != share.open.end() && wanted(open->second)) out.push_back(open->second);
    }
  }
  // Sorting works on copies after the lock is released, and the limit is applied last so that it
  // keeps the newest.
  std::stable_sort(out.begin(), out.end(),
                   [](const Session& a, const Session& b) { return a.joined > b.joined; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

// An open session counts up to now. Each session is truncated by itself, so two of 1.9 s add up to
// 2.
std::map<std::string, int64_t> SessionLog::SecondsByServer(std::string_view steam_id) const {
  WallTime now = clock_.Now();
  std::map<std::string, int64_t> out;
  MutexLock lock(mu_);
  for (const auto& [server, share] : shares_) {
    for (const Session& s : share.finished) {
      if (s.steam_id == steam_id) out[s.server] += wholeSeconds(s.joined, s.left);
    }
    auto open = share.open.find(steam_id);
    if (open != share.open.end()) out[server] += wholeSeconds(open->second.joined, now);
  }
  return out;
}

std::vector<Session> SessionLog::OnServer(std::string_view server, WallTime from,
                                          WallTime to) const {
  std::vector<Session> out;
  {
    MutexLock lock(mu_);
    auto share = shares_.find(server);
    if (share == shares_.end()) return out;
    auto overlaps = [&](const Session& s) {
      // Both ends are inclusive: for 10:00 to 11:00, a session that left at exactly 10:00 is
      // listed. An open one has no end yet, so its join time alone decides.
      return s.joined <= to && (s.Open() || s.left >= from);
    };
    for (const Session& s : share->second.finished) {
      if (overlaps(s)) out.push_back(s);
    }
    for (const auto& [id, s] : share->second.open) {
      if (overlaps(s)) out.push_back(s);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Session& a, const Session& b) { return a.joined < b.joined; });
  return out;
}

std::vector<Session> SessionLog::OnServerPage(std::string_view server, WallTime from, WallTime to,
                                              const std::optional<PageCursor>& cursor,
                                              size_t limit) const {
  NewestPage<Session> page(cursor, limit,
                           [](const Session& s) { return PageKey(s.joined, s.steam_id); });
  std::vector<Session> out;
  {
    MutexLock lock(mu_);
    auto share = shares_.find(server);
    if (share == shares_.end()) return out;
    auto offer = [&](const Session& s) {
      if (s.joined <= to && (s.Open() || s.left >= from)) page.Offer(s);
    };
    for (const Session& s : share->second.finished) offer(s);
    for (const auto& [id, s] : share->second.open) offer(s);
    // The picked pointers lead into shares_, so the sessions are copied before the lock is
    // released; the walk backwards reverses the order Take gives.
    std::vector<const Session*> picked = std::move(page).Take();
    out.reserve(picked.size());
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) out.push_back(**it);
  }
  return out;
}

void SessionLog::expireLocked(WallTime cutoff) {
  for (auto& [server, share] : shares_) {
    size_t dropped =
        std::erase_if(share.finished, [&](const Session& s) { return s.left < cutoff; });
    kept_ -= dropped;
    stale_ += dropped;
  }
}

Status SessionLog::Prune() {
  const WallTime now = clock_.Now();
  const Clock::Mono mono = clock_.Monotonic();
  MutexLock lock(mu_);
  // The expiry rewrites the whole file, so it runs once a day, not at every
  // tick; the sessions past their keep wait in memory and file until then.
  const bool due = !pruned_ || mono - *pruned_ >= kPruneEvery;
  if (due) {
    // Set before the rewrite is tried; if that fails, unsaved_ makes the next call retry without
    // waiting for the next expiry. The first call after a start is due.
    pruned_ = mono;
    expireLocked(now - kSessionKeep);
  }
  // Lines of sessions dropped for a cap are rewritten away once they
  // outnumber the kept ones, which bounds the file to twice what is kept.
  if (!unsaved_ && stale_ <= kept_ && !(due && stale_ > 0)) return Status();
  // With 100 kept and 40 stale lines a call that is not due returns above; 101 stale lines, a due
  // call with a single one, or an earlier failed write leads here.
  return rewriteLocked();
}

Status SessionLog::Checkpoint() {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  return checkpointLocked(now);
}

Status SessionLog::checkpointLocked(WallTime at) {
  OpenCheckpoint cp{at, {}};
  for (const auto& [server, share] : shares_) {
    for (const auto& [id, s] : share.open) cp.sessions.push_back(s);
  }
  // Skips repeated writes of an empty list. A list with sessions is written each time, because its
  // moment must move on to serve as their leaving time.
  if (cp.sessions.empty() && checkpoint_empty_) return Status();
  Status st = SaveJSON(open_path_, cp);
  // A failed save clears the flag, so the next call writes even an empty list.
  checkpoint_empty_ = st.ok() && cp.sessions.empty();
  return st;
}

Status SessionLog::appendLocked(const std::string& lines) {
  Status st = AppendFile(path_, lines);
  // A later append that succeeds does not clear this, as the failed lines are still absent from
  // the file; a successful rewrite does.
  if (!st.ok()) unsaved_ = true;
  return st;
}

// Replaces the file with the finished sessions in memory, grouped by server. The lock is held
// throughout, so no append can fall between building the text and replacing the file and be lost.
Status SessionLog::rewriteLocked() {
  std::string text;
  for (const auto& [server, share] : shares_) {
    for (const Session& s : share.finished) text += lineOf(s);
  }
  Status st = WriteFileAtomic(path_, text);
  unsaved_ = !st.ok();
  if (st.ok()) stale_ = 0;
  return st;
}

}  // namespace tw::manager
