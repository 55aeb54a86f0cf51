/*
 * Keeps, per target, a sliding one-second window of send times and a separate tally of dropped
 * lines, both under one lock.
 */
#include "manager/relay_rate.h"

namespace tw::manager {

bool RelayRate::Take(std::string_view target, Clock::Mono now) {
  MutexLock lock(mu_);
  auto it = sent_.find(target);
  if (it == sent_.end()) it = sent_.emplace(std::string(target), std::deque<Clock::Mono>{}).first;
  std::deque<Clock::Mono>& times = it->second;
  while (!times.empty() && now - times.front() >= std::chrono::seconds(1)) times.pop_front();
  // With sends at 0.0, 0.1, 0.2, 0.3 and 0.4 s, a sixth at 0.9 s is refused, while one at 1.0 s
  // passes.
  if (times.size() >= static_cast<size_t>(kRelayLinesPerSecond)) {
    countDroppedLocked(target);
    return false;
  }
  // Refused lines return before this, so they use up no room.
  times.push_back(now);
  return true;
}

void RelayRate::CountDropped(std::string_view target) {
  MutexLock lock(mu_);
  countDroppedLocked(target);
}

void RelayRate::countDroppedLocked(std::string_view target) {
  auto d = dropped_.find(target);
  if (d == dropped_.end()) d = dropped_.emplace(std::string(target), 0).first;
  ++d->second;
}

std::map<std::string, int64_t, std::less<>> RelayRate::Dropped() const {
  MutexLock lock(mu_);
  return dropped_;
}

}  // namespace tw::manager
