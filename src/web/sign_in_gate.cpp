#include "web/sign_in_gate.h"

namespace tw::web {

std::shared_ptr<void> SignInGate::Enter(std::string_view addr) {
  std::string key(addr);
  {
    MutexLock lock(mu_);
    auto [it, fresh] = in_flight_.try_emplace(key, 0);
    if (!fresh) {
      ++it->second;
      return nullptr;
    }
  }
  // The deleter gives the place back; the pointer itself points at nothing
  // of use, only its lifetime matters.
  return std::shared_ptr<void>(static_cast<void*>(this),
                               [this, key = std::move(key)](void*) { leave(key); });
}

int64_t SignInGate::Refusals(std::string_view addr) const {
  MutexLock lock(mu_);
  auto it = in_flight_.find(addr);
  return it == in_flight_.end() ? 0 : it->second;
}

size_t SignInGate::InFlight() const {
  MutexLock lock(mu_);
  return in_flight_.size();
}

void SignInGate::leave(const std::string& addr) {
  MutexLock lock(mu_);
  in_flight_.erase(addr);
}

}  // namespace tw::web
