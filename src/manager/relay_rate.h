#pragma once

// The pace of the cluster chat relay: at most kRelayLinesPerSecond relayed
// lines reach one target server in any second; lines past that are dropped
// and counted, so a chat storm on one map never floods the others or queues
// up behind them. It also keeps the count of lines the relayer dropped for a
// full send queue, so that one metric holds every dropped line.
//
// Owned by the manager; thread-safe: the watch loops of every source server
// ask it at once. One mutex guards the windows and counts; it is a leaf lock.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/mutex.h"

namespace tw::manager {

inline constexpr int kRelayLinesPerSecond = 5;

class RelayRate {
 public:
  // Whether one more line may go to `target` at `now`; a refusal counts one
  // dropped line for it.
  bool Take(std::string_view target, Clock::Mono now) TW_EXCLUDES(mu_);

  // Counts one line dropped for `target` for another cause than the pace.
  void CountDropped(std::string_view target) TW_EXCLUDES(mu_);

  // Lines dropped for each target since the start, for the metrics.
  std::map<std::string, int64_t, std::less<>> Dropped() const TW_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  void countDroppedLocked(std::string_view target) TW_REQUIRES(mu_);

  // The send times of the last lines of each target within the last second.
  std::map<std::string, std::deque<Clock::Mono>, std::less<>> sent_ TW_GUARDED_BY(mu_);
  std::map<std::string, int64_t, std::less<>> dropped_ TW_GUARDED_BY(mu_);
};

}  // namespace tw::manager
