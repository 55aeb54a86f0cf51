#pragma once

// The ban list that game servers fetch (GET /banlist/..., served by ban_list.cpp),
// kept encoded between fetches. A server's list holds only the ids of its
// game's kind (Steam IDs for ARK: Survival Evolved, EOS ids for ARK: Survival
// Ascended); the list of bans on every server holds both kinds. Every server of a cluster fetches
// it, each of them often, and with many bans one encoding costs far more than sending it, so each
// list (the one of bans on every server, and one per server asked for) is built once per change of
// the ban store (BanDB::Changes) and handed to every fetch as the same shared, immutable bytes. A
// list is also built again once a timed ban in it has ended, so no answer holds a ban that is over.
//
// The list also keeps what its fetches need beside the bytes: the places of
// fetches being sent (at most kMaxBanListFetches at once) and the count of
// wrong keys per client address, a throttle of its own apart from the
// sign-in's, since a right key needs no throttle and a wrong one must not
// cost the address its sign-ins.
//
// Owned by web::Server; borrows the ban store and the clock, which outlive
// it. Thread-safe: Stale, LastBuilt, EnterFetch, Refused and Missed never
// block and serve the HTTP server's I/O threads; Current may block (it
// reads the ban store, whose lock is held across file writes) and is called
// only where blocking is allowed. build_mu_ serialises the building of
// lists and is held across it; mu_ guards the lists and the misses, is held
// only for lookups and changes and is a leaf lock, taken after build_mu_.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ark/player_id.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "manager/ban_db.h"

namespace tw::web {

// Ban list answers being sent at once, at most; a fetch beyond them gets 503
// with Retry-After kBanListRetryAfter (seconds).
inline constexpr size_t kMaxBanListFetches = 4;
inline constexpr char kBanListRetryAfter[] = "5";
// Wrong keys that make an address's further wrong keys answer 429, and the
// window each one keeps it open; a right key is answered all the same.
inline constexpr int64_t kMaxBanListMisses = 6;
inline constexpr std::chrono::minutes kBanListMissWindow{5};
// Once this many addresses are counted, those whose window has passed are
// swept at the next miss.
inline constexpr size_t kBanListMissSweepSize = 1024;

class BanList {
 public:
  BanList(const manager::BanDB& bans, Clock& clock) : bans_(bans), clock_(clock) {}
  BanList(const BanList&) = delete;
  BanList& operator=(const BanList&) = delete;

  // Whether the list of `server` ("" for the bans on every server) with the
  // ids of `kind` (nullopt: of both kinds) must be built before it is
  // answered: it never was, the bans changed since, a timed ban in it has
  // ended since, or it was built for another kind (the server's game was
  // changed).
  bool Stale(std::string_view server, std::optional<ark::IdKind> kind = std::nullopt) const
      TW_EXCLUDES(mu_);

  // The list of `server`: the player ids of `kind` (nullopt: both kinds) of
  // the bans active now that cover it (for "": the bans on every server),
  // one per line, built first when stale. Calls without a change in
  // between return the same bytes. May block.
  std::shared_ptr<const std::string> Current(std::string_view server,
                                             std::optional<ark::IdKind> kind = std::nullopt)
      TW_EXCLUDES(build_mu_, mu_);

  // The list of `server` with the ids of `kind` as last built, stale or
  // not; nullptr when it was never built, was built for another kind, or
  // has been dropped (a later change dropped it while building another
  // list).
  std::shared_ptr<const std::string> LastBuilt(std::string_view server,
                                               std::optional<ark::IdKind> kind = std::nullopt) const
      TW_EXCLUDES(mu_);

  // Takes one of the kMaxBanListFetches places of answers being sent: held
  // until the returned pointer is dropped. nullptr when every place is taken.
  std::shared_ptr<void> EnterFetch();

  // Whether wrong keys from `addr` are refused now: kMaxBanListMisses or
  // more, each within kBanListMissWindow of the one before, and the window
  // still open.
  bool Refused(std::string_view addr) const TW_EXCLUDES(mu_);

  // Counts a wrong key from `addr`; each one opens its window again.
  void Missed(std::string_view addr) TW_EXCLUDES(mu_);

 private:
  struct Built {
    std::shared_ptr<const std::string> bytes;
    uint64_t changes = 0;             // BanDB::Changes before the bans were read.
    WallTime until;                   // The end of the first timed ban in it.
    std::optional<ark::IdKind> kind;  // The kind of ids in it; nullopt: both.
  };
  struct Misses {
    int64_t n = 0;
    WallTime until;
  };

  bool freshLocked(std::string_view server, std::optional<ark::IdKind> kind, WallTime now) const
      TW_REQUIRES(mu_);
  // Reads the ban store and encodes the list of `server` with the ids of
  // `kind`.
  Built build(std::string_view server, std::optional<ark::IdKind> kind) const;

  const manager::BanDB& bans_;
  Clock& clock_;
  std::atomic<size_t> fetches_{0};  // Places taken.

  Mutex build_mu_;
  mutable Mutex mu_ TW_ACQUIRED_AFTER(build_mu_);
  // Server ID ("" for every server) -> its list.
  std::map<std::string, Built, std::less<>> lists_ TW_GUARDED_BY(mu_);
  std::map<std::string, Misses, std::less<>> misses_ TW_GUARDED_BY(mu_);
};

}  // namespace tw::web
