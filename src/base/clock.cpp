#include "base/clock.h"

#include "base/mutex.h"

namespace tw {
namespace {

class RealClock final : public Clock {
 public:
  WallTime Now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }

  Mono Monotonic() const override { return std::chrono::steady_clock::now(); }

  bool SleepUntil(Mono until, std::stop_token stop) override {
    // Nothing ever notifies this variable: the wait ends at the deadline or
    // when the stop token wakes it.
    Mutex mu;
    CondVar cv;
    MutexLock lock(mu);
    cv.WaitUntil(mu, stop, until, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& Clock::Real() {
  static RealClock clock;
  return clock;
}

}  // namespace tw
