// The ban list's kept encodings, its fetch places and its wrong-key
// throttle (declared in ban_list_cache.h).

#include "web/ban_list_cache.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace tw::web {

bool BanList::Stale(std::string_view server, std::optional<ark::IdKind> kind) const {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  return !freshLocked(server, kind, now);
}

std::shared_ptr<const std::string> BanList::Current(std::string_view server,
                                                    std::optional<ark::IdKind> kind) {
  {
    MutexLock lock(mu_);
    if (freshLocked(server, kind, clock_.Now())) return lists_.find(server)->second.bytes;
  }
  // One list is built at a time; the fetches that wait meanwhile find it
  // built once they get their turn.
  MutexLock building(build_mu_);
  {
    MutexLock lock(mu_);
    if (freshLocked(server, kind, clock_.Now())) return lists_.find(server)->second.bytes;
  }
  Built list = build(server, kind);
  std::shared_ptr<const std::string> bytes = list.bytes;
  MutexLock lock(mu_);
  // Lists of an older table are of no more use but to a fetch already
  // planned on the I/O thread, which may as well wait for the next one.
  std::erase_if(lists_, [&](const auto& kv) { return kv.second.changes != list.changes; });
  lists_.insert_or_assign(std::string(server), std::move(list));
  return bytes;
}

std::shared_ptr<const std::string> BanList::LastBuilt(std::string_view server,
                                                      std::optional<ark::IdKind> kind) const {
  MutexLock lock(mu_);
  auto it = lists_.find(server);
  return it == lists_.end() || it->second.kind != kind ? nullptr : it->second.bytes;
}

std::shared_ptr<void> BanList::EnterFetch() {
  size_t taken = fetches_.load();
  do {
    if (taken >= kMaxBanListFetches) return nullptr;
  } while (!fetches_.compare_exchange_weak(taken, taken + 1));
  // Only the pointer's lifetime matters: its deleter gives the place back.
  return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) { --fetches_; });
}

bool BanList::Refused(std::string_view addr) const {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  auto it = misses_.find(addr);
  return it != misses_.end() && it->second.n >= kMaxBanListMisses && now < it->second.until;
}

void BanList::Missed(std::string_view addr) {
  const WallTime now = clock_.Now();
  MutexLock lock(mu_);
  if (misses_.size() >= kBanListMissSweepSize) {
    std::erase_if(misses_, [&](const auto& kv) { return now >= kv.second.until; });
  }
  auto it = misses_.find(addr);
  if (it == misses_.end()) it = misses_.emplace(std::string(addr), Misses{}).first;
  Misses& m = it->second;
  m.n = now >= m.until ? 1 : m.n + 1;
  m.until = now + kBanListMissWindow;
}

bool BanList::freshLocked(std::string_view server, std::optional<ark::IdKind> kind,
                          WallTime now) const {
  auto it = lists_.find(server);
  return it != lists_.end() && it->second.kind == kind && it->second.changes == bans_.Changes() &&
         now < it->second.until;
}

BanList::Built BanList::build(std::string_view server, std::optional<ark::IdKind> kind) const {
  // The count is read first: a change while the bans are read makes the
  // list stale at once rather than hiding the change.
  Built list{.bytes = nullptr, .changes = bans_.Changes(), .until = WallTime::max(), .kind = kind};
  const WallTime now = clock_.Now();
  std::string body;
  for (const manager::Ban& b : bans_.List()) {
    if (!b.Active(now)) continue;
    if (server.empty() ? !b.servers.empty() : !b.Covers(server)) continue;
    // A server of one game is never handed an id of the other's kind.
    if (kind && ark::IdKindOf(b.steam_id) != kind) continue;
    body += b.steam_id;
    body += '\n';
    if (b.expires) list.until = std::min(list.until, *b.expires);
  }
  list.bytes = std::make_shared<const std::string>(std::move(body));
  return list;
}

}  // namespace tw::web
