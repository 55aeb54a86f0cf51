/*
 * Keeps the session table and the per-address failure table behind one mutex, reading the clock
 * before taking it. Failed builds up the count that Blocked tests, and SignedIn clears it while
 * storing the new session. Expired entries are dropped lazily, by later calls rather than by a
 * timer.
 */
#include "web/sessions.h"

#include "base/random_bytes.h"
#include "config/base64.h"

namespace tw::web {

Result<std::string> NewSessionID() {
  auto bytes = RandomBytes(kSessionIdBytes);
  if (!bytes) return Wrap("session id", bytes.error());
  return config::EncodeBase64(*bytes, config::Base64Alphabet::kUrl);
}

std::optional<std::string> Sessions::User(std::string_view id) {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  if (now > it->second.expires) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return it->second.user;
}

bool Sessions::Blocked(std::string_view addr) {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  auto it = fails_.find(addr);
  // The count alone does not block: with six failures, the last at 12:00, sign-ins are refused
  // until 12:05, though the record may remain.
  return it != fails_.end() && it->second.n >= kMaxFailures && now < it->second.until;
}

int64_t Sessions::RecentFailures(std::string_view addr) {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  auto it = fails_.find(addr);
  return it != fails_.end() && now < it->second.until ? it->second.n : 0;
}

void Sessions::SignedIn(std::string_view addr, std::string_view user, std::string id) {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  if (auto it = fails_.find(addr); it != fails_.end()) fails_.erase(it);
  std::erase_if(sessions_, [&](const auto& kv) { return kv.second.expires < now; });
  sessions_.insert_or_assign(std::move(id), Session{std::string(user), now + kSessionLifetime});
}

void Sessions::Failed(std::string_view addr) {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  if (fails_.size() >= kFailureSweepSize) {
    // Drops just the records that line up with a restart at 1 below, so no running count is lost;
    // live records stay even above the sweep size.
    std::erase_if(fails_, [&](const auto& kv) { return now > kv.second.until; });
  }
  auto it = fails_.find(addr);
  if (it == fails_.end()) it = fails_.emplace(std::string(addr), Failure{}).first;
  Failure& f = it->second;
  // The window slides: failures at 12:00, 12:04 and 12:08 give n = 3 and a window to 12:13; one at
  // 12:14 starts again at 1. A new record has n = 0, so both branches give 1.
  f.n = now > f.until ? 1 : f.n + 1;
  f.until = now + kFailureWindow;
}

void Sessions::End(std::string_view id) {
  MutexLock lock(mu_);
  if (auto it = sessions_.find(id); it != sessions_.end()) sessions_.erase(it);
}

void Sessions::EndUser(std::string_view user) {
  MutexLock lock(mu_);
  // Sessions are keyed by id, so finding a user's means scanning the whole table.
  std::erase_if(sessions_, [&](const auto& kv) { return kv.second.user == user; });
}

size_t Sessions::Count() const {
  MutexLock lock(mu_);
  return sessions_.size();
}

// Returns a copy, usable after the lock is released, and unlike RecentFailures does not check
// whether the window has passed.
std::optional<Sessions::Failure> Sessions::FailureOf(std::string_view addr) const {
  MutexLock lock(mu_);
  auto it = fails_.find(addr);
  if (it == fails_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tw::web
