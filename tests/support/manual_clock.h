#pragma once

// A clock that only moves when a test moves it. Sleepers wake as soon as
// Advance passes their deadline or their stop is requested; WaitForSleepers
// lets a test step time only once the code under test is waiting.

#include <chrono>

#include "base/clock.h"
#include "base/mutex.h"

namespace tw::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)))
      : wall_(start), mono_(std::chrono::hours(1)) {}

  WallTime Now() const override {
    MutexLock lock(mu_);
    return wall_;
  }

  Mono Monotonic() const override {
    MutexLock lock(mu_);
    return mono_;
  }

  // Only Advance moves this clock, so the real-time deadline is none: the
  // sleep ends when the test moves the clock past `until` or stops it.
  bool SleepUntil(Mono until, std::stop_token stop) override {
    MutexLock lock(mu_);
    ++sleepers_;
    cv_.NotifyAll();
    cv_.WaitUntil(mu_, stop, std::chrono::steady_clock::time_point::max(), [&] {
      mu_.AssertHeld();
      return mono_ >= until;
    });
    --sleepers_;
    return !stop.stop_requested();
  }

  // Moves both clocks forward by `d` and wakes the sleepers that are due.
  void Advance(std::chrono::nanoseconds d) {
    MutexLock lock(mu_);
    wall_ += d;
    mono_ += d;
    cv_.NotifyAll();
  }

  // Sets the wall clock alone (the monotonic clock never jumps).
  void SetWall(WallTime t) {
    MutexLock lock(mu_);
    wall_ = t;
  }

  // Blocks until at least `n` threads sleep on this clock, or `timeout` of real
  // time passes. Returns whether they did.
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    MutexLock lock(mu_);
    return cv_.WaitFor(mu_, timeout, [&] {
      mu_.AssertHeld();
      return sleepers_ >= n;
    });
  }

 private:
  mutable Mutex mu_;
  CondVar cv_;
  WallTime wall_ TW_GUARDED_BY(mu_);
  Mono mono_ TW_GUARDED_BY(mu_);
  int sleepers_ TW_GUARDED_BY(mu_) = 0;
};

}  // namespace tw::testing
