/*
 * Chooses among waiting slow requests by ranks read afresh at each choice. Push and Pop share the
 * snapshot from orderLocked, whose positions match waiting_'s, so an index into one serves the
 * other while mu_ stays held. Jobs turned away go back to the caller.
 */
#include "web/slow_queue.h"

#include <algorithm>

namespace tw::web {

SlowQueue::Placed SlowQueue::Push(SlowJob job) {
  Placed placed{.queued = true, .turned_away = std::nullopt};
  MutexLock lock(mu_);
  const uint64_t arrival = ++arrivals_;
  if (waiting_.size() >= capacity_) {
    const std::vector<Order> order = orderLocked();
    auto worst = std::max_element(order.begin(), order.end());
    // No worst job exists when the capacity is 0. An equal rank loses, as the newcomer came later:
    // against waiting ranks 0 and 3, a 3 is turned away but a 2 displaces the 3.
    if (worst == order.end() || worst->first <= rankOf(job)) {
      placed.turned_away = std::move(job);
      placed.queued = false;
      return placed;
    }
    const auto at = worst - order.begin();
    placed.turned_away = std::move(waiting_[static_cast<size_t>(at)].job);
    waiting_.erase(waiting_.begin() + at);
  }
  waiting_.push_back(Waiting{.job = std::move(job), .arrival = arrival});
  return placed;
}

std::optional<SlowJob> SlowQueue::Pop() {
  MutexLock lock(mu_);
  if (waiting_.empty()) return std::nullopt;
  const std::vector<Order> order = orderLocked();
  const auto at = std::min_element(order.begin(), order.end()) - order.begin();
  SlowJob job = std::move(waiting_[static_cast<size_t>(at)].job);
  waiting_.erase(waiting_.begin() + at);
  return job;
}

size_t SlowQueue::Size() const {
  MutexLock lock(mu_);
  return waiting_.size();
}

std::vector<SlowQueue::Order> SlowQueue::orderLocked() const {
  std::vector<Order> order;
  order.reserve(waiting_.size());
  for (const Waiting& w : waiting_) order.emplace_back(rankOf(w.job), w.arrival);
  return order;
}

int64_t SlowQueue::rankOf(const SlowJob& job) {
  if (!job.rank) return 0;
  try {
    return job.rank();
  } catch (...) {
    return 0;
  }
}

}  // namespace tw::web
