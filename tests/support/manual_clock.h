#pragma once

// A clock that only moves when a test moves it. Sleepers wake as soon as
// Advance passes their deadline or their stop is requested; WaitForSleepers
// lets a test step time only once the code under test is waiting.

#include <condition_variable>
#include <mutex>

#include "base/clock.h"

namespace tw::testing {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)))
      : wall_(start), mono_(std::chrono::hours(1)) {}

  WallTime Now() const override {
    std::lock_guard lock(mu_);
    return wall_;
  }

  Mono Monotonic() const override {
    std::lock_guard lock(mu_);
    return mono_;
  }

  bool SleepUntil(Mono until, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(lock, stop, [&] { return mono_ >= until; });
    --sleepers_;
    return !stop.stop_requested();
  }

  // Moves both clocks forward by `d` and wakes the sleepers that are due.
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    wall_ += d;
    mono_ += d;
    cv_.notify_all();
  }

  // Sets the wall clock alone (the monotonic clock never jumps).
  void SetWall(WallTime t) {
    std::lock_guard lock(mu_);
    wall_ = t;
  }

  // Blocks until at least `n` threads sleep on this clock, or `timeout` of real
  // time passes. Returns whether they did.
  bool WaitForSleepers(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return sleepers_ >= n; });
  }

 private:
  mutable std::mutex mu_;
  // Guarded by mu_:
  std::condition_variable_any cv_;
  WallTime wall_;
  Mono mono_;
  int sleepers_ = 0;
};

}  // namespace tw::testing
