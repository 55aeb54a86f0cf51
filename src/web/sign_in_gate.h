#pragma once

// Keeps one client from filling the queue of password checks: at most one
// sign-in per client address runs or waits at a time. Each address in
// flight also counts the sign-ins it sent meanwhile, which were turned
// away: a browser sends one, a flood many. Together with the slow pool's
// bounded queue, ranked by each address's recent failures
// (Sessions::RecentFailures) and these refusals, this lets a sign-in from
// a clean address pass a flood of wrong passwords from many others.
//
// The web Server owns one. Thread-safe: Enter is called on the HTTP
// server's I/O threads, the place it hands out may be dropped on any
// thread. mu_ guards the set of addresses in flight; it is a leaf lock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace tw::web {

class SignInGate {
 public:
  SignInGate() = default;
  SignInGate(const SignInGate&) = delete;
  SignInGate& operator=(const SignInGate&) = delete;

  // Takes the place of `addr`: held until the returned pointer is dropped.
  // nullptr when a sign-in from that address holds it already; that one is
  // then counted as refused.
  std::shared_ptr<void> Enter(std::string_view addr);

  // The sign-ins of `addr` refused since its place was taken; 0 when it
  // holds none.
  int64_t Refusals(std::string_view addr) const;

  // The addresses whose sign-in runs or waits now.
  size_t InFlight() const;

 private:
  void leave(const std::string& addr) TW_EXCLUDES(mu_);

  mutable Mutex mu_;
  // Address -> sign-ins refused since it took its place.
  std::map<std::string, int64_t, std::less<>> in_flight_ TW_GUARDED_BY(mu_);
};

}  // namespace tw::web
