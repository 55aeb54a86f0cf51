#include "support/manager_fixture.h"

#include <algorithm>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tw::testing {

WallTime StepClock::Now() const {
  MutexLock lock(mu_);
  return wall_;
}

Clock::Mono StepClock::Monotonic() const {
  MutexLock lock(mu_);
  return mono_;
}

bool StepClock::SleepUntil(Mono until, std::stop_token stop) {
  Sleeper me{.until = until};
  // Raising the stop marks the sleeper before request_stop returns, so the
  // thread that raised it cannot go back to sleep while this one still
  // looks asleep and not due. The callback is in place before the sleeper
  // is listed (a stop raised already marks it at once), and it takes the
  // mutex, so it is made and undone without holding it.
  std::stop_callback on_stop(stop, [this, &me] {
    MutexLock lock(mu_);
    me.stopped = true;
    cv_.NotifyAll();
  });
  MutexLock lock(mu_);
  auto it = sleeping_.insert(sleeping_.end(), &me);
  cv_.NotifyAll();
  // Only Advance moves this clock: the sleep has no real-time deadline.
  cv_.WaitUntil(mu_, stop, std::chrono::steady_clock::time_point::max(), [&] {
    mu_.AssertHeld();
    return mono_ >= until;
  });
  sleeping_.erase(it);
  cv_.NotifyAll();
  lock.Unlock();
  return !stop.stop_requested();
}

void StepClock::Advance(std::chrono::nanoseconds d) {
  MutexLock lock(mu_);
  wall_ += d;
  mono_ += d;
  cv_.NotifyAll();
}

bool StepClock::Settle(int n, std::chrono::milliseconds timeout) {
  MutexLock lock(mu_);
  return cv_.WaitFor(mu_, timeout, [&] {
    mu_.AssertHeld();
    return std::cmp_equal(sleeping_.size(), n) &&
           std::none_of(sleeping_.begin(), sleeping_.end(), [&](const Sleeper* z) {
             mu_.AssertHeld();
             return z->stopped || z->until <= mono_;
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
  auto sessions = manager::SessionLog::Open(data_dir_, clock);
  if (!sessions) {
    ADD_FAILURE() << sessions.error().message();
    return;
  }
  sessions_ = std::move(*sessions);
  services_.reset(
      new manager::Services{*holder_, *hub_, *players_, *bans_, *sessions_, clock, data_dir_});
}

void ManagerEnv::Configure(const std::function<void(config::Config&)>& change) {
  Status st = holder_->Update([&](config::Config& cfg) {
    change(cfg);
    return Status();
  });
  ASSERT_TRUE(st.ok()) << st.message();
}

std::vector<manager::Event> ManagerEnv::Events(std::string_view server) const {
  std::vector<manager::Event> events = hub_->Recent(server, {}, "", 0, manager::kRecentMax);
  std::reverse(events.begin(), events.end());
  return events;
}

}  // namespace tw::testing
