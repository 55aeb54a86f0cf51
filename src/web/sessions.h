#pragma once

// The dashboard's signed-in browser sessions and the counts of failed
// sign-ins per client address. Both live only in memory: a restart signs
// everybody out and forgets every count.
//
// A session lasts kSessionLifetime from its sign-in; using it does not
// lengthen it. It ends at sign-out, when a lookup finds it expired, at the
// next successful sign-in of anybody (which sweeps every expired session),
// or when its user is deleted. A client that has failed kMaxFailures times,
// each within kFailureWindow of the one before, is refused until
// kFailureWindow after its last failure; a success clears its count.
//
// The web Server owns one. Thread-safe: any thread may call every method.
// One mutex, mu_, guards both tables together. It is a leaf lock: held only
// for table lookups and changes, never while calling out of this class.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/mutex.h"
#include "base/status.h"

namespace tw::web {

inline constexpr std::chrono::hours kSessionLifetime{12};
// Random bytes in a session id; its text is their base64url form.
inline constexpr size_t kSessionIdBytes = 32;
// Failures that block a client, and the window each one keeps it open.
inline constexpr int64_t kMaxFailures = 6;
inline constexpr std::chrono::minutes kFailureWindow{5};
// Failure records whose window has passed behave like missing ones; once the
// table holds this many records, such dead ones are swept at the next
// failure so that a stream of one-off addresses cannot grow it for ever.
inline constexpr size_t kFailureSweepSize = 1024;

// A fresh session id: kSessionIdBytes from the cryptographic random source
// in base64url without padding (43 characters). Fails only when the random
// source does.
Result<std::string> NewSessionID();

class Sessions {
 public:
  struct Session {
    std::string user;  // The user's name.
    WallTime expires;
  };
  struct Failure {
    int64_t n = 0;   // Failures in the current window.
    WallTime until;  // End of the current window.
  };

  explicit Sessions(Clock& clock) : clock_(clock) {}
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  // The user of the session with this id while it lives. A session found
  // expired is removed, and the answer is nullopt as for an unknown id.
  std::optional<std::string> User(std::string_view id);

  // Whether sign-ins from `addr` are refused now: kMaxFailures or more
  // failures and the window still open. Changes nothing.
  bool Blocked(std::string_view addr);

  // The failures of `addr` in its current window: 0 when it has none, or
  // its window has passed. Changes nothing.
  int64_t RecentFailures(std::string_view addr);

  // Records a successful sign-in of `user` from `addr` under the given new
  // session id (NewSessionID): forgets the address's failures, removes every
  // expired session and stores the new one for kSessionLifetime.
  void SignedIn(std::string_view addr, std::string_view user, std::string id);

  // Counts a failed sign-in from `addr`: the first one after the window has
  // passed (or ever) starts the count at 1; every failure opens the window
  // again for kFailureWindow.
  void Failed(std::string_view addr);

  // Ends the session with this id, if there is one.
  void End(std::string_view id);

  // Ends every session of this user.
  void EndUser(std::string_view user);

  // The stored sessions, expired ones not yet removed included.
  size_t Count() const;

  // The failure record of `addr`, if one is stored.
  std::optional<Failure> FailureOf(std::string_view addr) const;

 private:
  Clock& clock_;

  mutable Mutex mu_;
  std::map<std::string, Session, std::less<>> sessions_ TW_GUARDED_BY(mu_);
  std::map<std::string, Failure, std::less<>> fails_ TW_GUARDED_BY(mu_);
};

}  // namespace tw::web
