#include "support/manager_fixture.h"

#include <algorithm>
#include <string>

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
  MutexLock lock(mu_);
  auto it = sleeping_.insert(until);
  cv_.NotifyAll();
  // Only Advance moves this clock: the sleep has no real-time deadline.
  cv_.WaitUntil(mu_, stop, std::chrono::steady_clock::time_point::max(), [&] {
    mu_.AssertHeld();
    return mono_ >= until;
  });
  sleeping_.erase(it);
  cv_.NotifyAll();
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
           (sleeping_.empty() || *sleeping_.begin() > mono_);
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
