#include "manager/session_log.h"

#include <algorithm>
#include <utility>

#include "base/append_file.h"
#include "base/atomic_file.h"

namespace tw::manager {
namespace {

std::string lineOf(const Session& s) { return json::Marshal(s) + "\n"; }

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
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    Session s;
    if (json::Unmarshal(line, s).ok() && !s.Open() && !s.steam_id.empty()) {
      out.push_back(std::move(s));
    }
  }
  return out;
}

}  // namespace

SessionLog::SessionLog(std::filesystem::path path, Clock& clock, std::vector<Session> finished)
    : path_(std::move(path)), clock_(clock), finished_(std::move(finished)) {}

Result<std::unique_ptr<SessionLog>> SessionLog::Open(const std::filesystem::path& dir,
                                                     Clock& clock) {
  std::filesystem::path path = dir / kSessionsFile;
  std::vector<Session> finished;
  auto text = ReadFile(path);
  if (text.ok()) {
    finished = decodeLines(*text);
  } else if (!text.error().IsNotFound()) {
    return text.error();
  }
  return std::unique_ptr<SessionLog>(new SessionLog(std::move(path), clock, std::move(finished)));
}

void SessionLog::Joined(std::string_view server, std::string_view steam_id,
                        std::string_view name, WallTime at) {
  MutexLock lock(mu_);
  auto key = std::make_pair(std::string(server), std::string(steam_id));
  if (open_.count(key) != 0) return;
  open_.emplace(key, Session{key.first, key.second, std::string(name), at, WallTime{}});
}

Status SessionLog::Left(std::string_view server, std::string_view steam_id, WallTime at) {
  MutexLock lock(mu_);
  auto it = open_.find(std::make_pair(std::string(server), std::string(steam_id)));
  if (it == open_.end()) return Status();
  Session s = std::move(it->second);
  open_.erase(it);
  s.left = std::max(at, s.joined);
  finished_.push_back(s);
  return appendLocked(s);
}

Status SessionLog::CloseAll(std::string_view server, WallTime at) {
  MutexLock lock(mu_);
  Status first;
  for (auto it = open_.begin(); it != open_.end();) {
    if (!server.empty() && it->first.first != server) {
      ++it;
      continue;
    }
    Session s = std::move(it->second);
    it = open_.erase(it);
    s.left = std::max(at, s.joined);
    finished_.push_back(s);
    if (Status st = appendLocked(s); !st.ok() && first.ok()) first = st;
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
    for (const Session& s : finished_) {
      if (wanted(s)) out.push_back(s);
    }
    for (const auto& [key, s] : open_) {
      if (wanted(s)) out.push_back(s);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Session& a, const Session& b) { return a.joined > b.joined; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::map<std::string, int64_t> SessionLog::SecondsByServer(std::string_view steam_id) const {
  WallTime now = clock_.Now();
  std::map<std::string, int64_t> out;
  MutexLock lock(mu_);
  for (const Session& s : finished_) {
    if (s.steam_id == steam_id) out[s.server] += wholeSeconds(s.joined, s.left);
  }
  for (const auto& [key, s] : open_) {
    if (s.steam_id == steam_id) out[s.server] += wholeSeconds(s.joined, now);
  }
  return out;
}

std::vector<Session> SessionLog::OnServer(std::string_view server, WallTime from,
                                          WallTime to) const {
  std::vector<Session> out;
  {
    MutexLock lock(mu_);
    auto overlaps = [&](const Session& s) {
      return s.server == server && s.joined <= to && (s.Open() || s.left >= from);
    };
    for (const Session& s : finished_) {
      if (overlaps(s)) out.push_back(s);
    }
    for (const auto& [key, s] : open_) {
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
    auto offer = [&](const Session& s) {
      if (s.server == server && s.joined <= to && (s.Open() || s.left >= from)) page.Offer(s);
    };
    for (const Session& s : finished_) offer(s);
    for (const auto& [key, s] : open_) offer(s);
    std::vector<const Session*> picked = std::move(page).Take();
    out.reserve(picked.size());
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) out.push_back(**it);
  }
  return out;
}

Status SessionLog::Prune() {
  WallTime cutoff = clock_.Now() - kSessionKeep;
  MutexLock lock(mu_);
  size_t before = finished_.size();
  std::erase_if(finished_, [&](const Session& s) { return s.left < cutoff; });
  if (finished_.size() == before && !unsaved_) return Status();
  return rewriteLocked();
}

Status SessionLog::appendLocked(const Session& s) {
  Status st = AppendFile(path_, lineOf(s));
  if (!st.ok()) unsaved_ = true;
  return st;
}

Status SessionLog::rewriteLocked() {
  std::string text;
  for (const Session& s : finished_) text += lineOf(s);
  Status st = WriteFileAtomic(path_, text);
  unsaved_ = !st.ok();
  return st;
}

}  // namespace tw::manager
