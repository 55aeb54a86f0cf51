#pragma once

// Keeps one client from filling the queue of password checks: at most one
// sign-in per client address runs or waits at a time. Together with the
// slow pool's bounded queue, ranked by each address's recent failures
// (Sessions::RecentFailures), this lets a sign-in from a clean address pass
// a flood of wrong passwords from many others.
//
// The web Server owns one. Thread-safe: Enter is called on the HTTP
// server's I/O threads, the place it hands out may be dropped on any
// thread. mu_ guards the set of addresses in flight; it is a leaf lock.

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tw::web {

class SignInGate {
 public:
  SignInGate() = default;
  SignInGate(const SignInGate&) = delete;
  SignInGate& operator=(const SignInGate&) = delete;

  // Takes the place of `addr`: held until the returned pointer is dropped.
  // nullptr when a sign-in from that address holds it already.
  std::shared_ptr<void> Enter(std::string_view addr);

  // The addresses whose sign-in runs or waits now.
  size_t InFlight() const;

 private:
  void leave(const std::string& addr);

  mutable std::mutex mu_;
  std::set<std::string, std::less<>> in_flight_;  // Guarded by mu_.
};

}  // namespace tw::web
