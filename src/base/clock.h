#pragma once

// The source of time for everything that a test needs to control: scheduler
// minutes, sample spacing, welcome delays, ban and session expiry. Production
// code takes a Clock& and uses Clock::Real(); tests pass a ManualClock
// (tests/support/manual_clock.h) and step it.
//
// Thread-safe: any thread may read the time or sleep.

#include <chrono>
#include <stop_token>

#include "base/time_text.h"

namespace tw {

class Clock {
 public:
  using Mono = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The local wall clock.
  virtual WallTime Now() const = 0;
  // A monotonic clock for intervals and timers.
  virtual Mono Monotonic() const = 0;
  // Waits until Monotonic() reaches `until` or `stop` is requested. Returns
  // false when it ended because of the stop.
  virtual bool SleepUntil(Mono until, std::stop_token stop) = 0;

  bool SleepFor(std::chrono::nanoseconds d, std::stop_token stop) {
    return SleepUntil(Monotonic() + d, std::move(stop));
  }

  // The process-wide real clock.
  static Clock& Real();
};

}  // namespace tw
