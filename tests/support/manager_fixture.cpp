#include "support/manager_fixture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tw::testing {

namespace {

// The step clocks the current thread has slept on. When the thread ends it
// leaves each of them that still exists, so that Settle stops waiting for it.
class Visited {
 public:
  Visited() = default;
  Visited(const Visited&) = delete;
  Visited& operator=(const Visited&) = delete;
  ~Visited() {
    for (const std::weak_ptr<StepClock::Shared>& w : clocks_) {
      const std::shared_ptr<StepClock::Shared> s = w.lock();
      if (!s) continue;
      MutexLock lock(s->mu);
      --s->known;
      s->cv.NotifyAll();
    }
  }

  // Whether this thread had not slept on `s` before; notes it if so.
  bool First(const std::shared_ptr<StepClock::Shared>& s) {
    for (const std::weak_ptr<StepClock::Shared>& w : clocks_) {
      if (!w.owner_before(s) && !s.owner_before(w)) return false;
    }
    clocks_.push_back(s);
    return true;
  }

 private:
  std::vector<std::weak_ptr<StepClock::Shared>> clocks_;
};

thread_local Visited visited;

}  // namespace

StepClock::StepClock(WallTime start) : s_(std::make_shared<Shared>()) {
  MutexLock lock(s_->mu);
  s_->wall = start;
  s_->mono = Mono(std::chrono::hours(1));
}

WallTime StepClock::Now() const {
  MutexLock lock(s_->mu);
  return s_->wall;
}

Clock::Mono StepClock::Monotonic() const {
  MutexLock lock(s_->mu);
  return s_->mono;
}

bool StepClock::SleepUntil(Mono until, std::stop_token stop) {
  Shared& s = *s_;
  const bool first = visited.First(s_);
  Sleeper me{.until = until};
  // Raising the stop marks the sleeper before request_stop returns, so the
  // thread that raised it cannot go back to sleep while this one still
  // looks asleep and not due. The callback is in place before the sleeper
  // is listed (a stop raised already marks it at once), and it takes the
  // mutex, so it is made and undone without holding it.
  std::stop_callback on_stop(stop, [&s, &me] {
    MutexLock lock(s.mu);
    me.stopped = true;
    s.cv.NotifyAll();
  });
  MutexLock lock(s.mu);
  if (first) ++s.known;
  auto it = s.sleeping.insert(s.sleeping.end(), &me);
  s.cv.NotifyAll();
  // Only Advance moves this clock: the sleep has no real-time deadline.
  s.cv.WaitUntil(s.mu, stop, std::chrono::steady_clock::time_point::max(), [&] {
    s.mu.AssertHeld();
    return s.mono >= until;
  });
  s.sleeping.erase(it);
  s.cv.NotifyAll();
  lock.Unlock();
  return !stop.stop_requested();
}

void StepClock::Advance(std::chrono::nanoseconds d) {
  MutexLock lock(s_->mu);
  s_->wall += d;
  s_->mono += d;
  s_->cv.NotifyAll();
}

bool StepClock::Settle(int n, std::chrono::milliseconds timeout) {
  Shared& s = *s_;
  MutexLock lock(s.mu);
  return s.cv.WaitFor(s.mu, timeout, [&] {
    s.mu.AssertHeld();
    return s.known == n && std::cmp_equal(s.sleeping.size(), n) &&
           std::none_of(s.sleeping.begin(), s.sleeping.end(), [&](const Sleeper* z) {
             s.mu.AssertHeld();
             return z->stopped || z->until <= s.mono;
           });
  });
}

ManagerEnv::ManagerEnv(Clock& clock) {
  auto holder = config::Holder::Load((root() / "tidewatch.json").string());
  if (!holder) {
    ADD_FAILURE() << holder.error().message();
    return;
  }
  holder_ = std::move(*holder);
  const std::string data = data_dir_.string();
  Configure([&](config::Config& cfg) { cfg.data_dir = data; });

  auto hub = manager::Hub::Open(data_dir_, clock);
  if (!hub) {
    ADD_FAILURE() << hub.error().message();
    return;
  }
  hub_ = std::move(*hub);
  auto players = manager::PlayerDB::Open(data_dir_, clock);
  if (!players) {
    ADD_FAILURE() << players.error().message();
    return;
  }
  players_ = std::move(*players);
  auto bans = manager::BanDB::Open(data_dir_, clock);
  if (!bans) {
    ADD_FAILURE() << bans.error().message();
    return;
  }
  bans_ = std::move(*bans);
  services_.reset(new manager::Services{*holder_, *hub_, *players_, *bans_, clock, data_dir_});
}

void ManagerEnv::Configure(const std::function<void(config::Config&)>& change) {
  Status st = holder_->Update([&](config::Config& cfg) {
    change(cfg);
    return Status();
  });
  ASSERT_TRUE(st.ok()) << st.message();
}

std::vector<manager::Event> ManagerEnv::Events(std::string_view server) const {
  std::vector<manager::Event> events =
      hub_->Recent(server, {}, "", 0, manager::kRecentMax);
  std::reverse(events.begin(), events.end());
  return events;
}

}  // namespace tw::testing
