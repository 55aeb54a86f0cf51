#pragma once

// Fixtures for tests of the watch loop and the manager: a clock that tests
// step and that tells when every waiting thread has gone back to sleep, and
// the environment the manager would build (a data directory, a configuration
// holder, the hub and both stores) in a fresh temporary directory.
//
// StepClock is thread-safe. A ManagerEnv belongs to one test thread; the
// objects it hands out are thread-safe themselves.

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/mutex.h"
#include "config/holder.h"
#include "manager/ban_db.h"
#include "manager/event.h"
#include "manager/hub.h"
#include "manager/player_db.h"
#include "manager/services.h"
#include "manager/session_log.h"
#include "support/scratch.h"

namespace tw::testing {

// Generous real-time bound for anything a test waits for.
inline constexpr std::chrono::milliseconds kSettleTimeout{30'000};

// A clock that only moves when the test moves it. Unlike a bare sleeper
// count, Settle also sees a thread that Advance or its stop has woken but
// that has not run yet: such a thread still counts as due until it wakes and
// sleeps again, so "n threads sleeping, none due" means every woken thread
// has finished its work and is waiting for the next step.
class StepClock final : public Clock {
 public:
  explicit StepClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)))
      : wall_(start), mono_(std::chrono::hours(1)) {}

  WallTime Now() const override TW_EXCLUDES(mu_);
  Mono Monotonic() const override TW_EXCLUDES(mu_);
  bool SleepUntil(Mono until, std::stop_token stop) override TW_EXCLUDES(mu_);

  // Moves the wall and the monotonic clock forward by `d`, waking every
  // sleeper that is due.
  void Advance(std::chrono::nanoseconds d) TW_EXCLUDES(mu_);

  // Waits until exactly `n` threads sleep on the clock and none of them is
  // due (woken by a step or by its stop but not yet running), or until
  // `timeout` of real time has passed. Returns whether that state was
  // reached.
  bool Settle(int n, std::chrono::milliseconds timeout = kSettleTimeout) TW_EXCLUDES(mu_);

 private:
  // One thread asleep on the clock.
  struct Sleeper {
    Mono until;
    bool stopped = false;  // Its stop was raised: it wakes whatever the time.
  };

  mutable Mutex mu_;
  CondVar cv_;
  WallTime wall_ TW_GUARDED_BY(mu_);
  Mono mono_ TW_GUARDED_BY(mu_);
  std::list<const Sleeper*> sleeping_ TW_GUARDED_BY(mu_);  // The threads asleep on the clock.
};

// A chat relay that relays nothing and a banner that bans nobody: the peers
// of a lone watch loop, without a manager.
class NoPeers final : public manager::ChatForwarder, public manager::PlayerBanner {
 public:
  void Relay(const config::Server&, const ark::ChatLine&, std::string_view) override {}
  Status BanPlayer(std::string_view, std::string_view, std::string_view, std::string_view, Nanos,
                   const std::vector<std::string>&) override {
    return Status();
  }
};

// A data directory with the configuration file beside it, the holder, the
// hub, the two stores and the session log, all on `clock`, as the manager
// makes them, and the peers of its instances (NoPeers unless a test makes
// a banner of its own with UseBanner). The
// directory is removed when the environment is destroyed, after the stores
// and the holder; destroy every other user of it (instances) first.
class ManagerEnv {
 public:
  explicit ManagerEnv(Clock& clock);
  ManagerEnv(const ManagerEnv&) = delete;
  ManagerEnv& operator=(const ManagerEnv&) = delete;

  // The temporary directory; the data directory is data_dir() inside it.
  const std::filesystem::path& root() const { return tmp_.path(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  config::Holder& holder() { return *holder_; }
  manager::Hub& hub() { return *hub_; }
  manager::PlayerDB& players() { return *players_; }
  manager::BanDB& bans() { return *bans_; }
  manager::Services& services() { return *services_; }
  manager::Peers peers() { return {.relay = *relay_, .banner = *banner_}; }
  // Instances made from now on ban through `banner`, which must outlive them.
  void UseBanner(manager::PlayerBanner& banner) { banner_ = &banner; }

  // Changes the configuration through the holder; a failure fails the test.
  void Configure(const std::function<void(config::Config&)>& change);

  // The hub's events, oldest first, of `server` (every server when empty).
  std::vector<manager::Event> Events(std::string_view server = "") const;

 private:
  // Destroyed in reverse order: services, stores, hub and holder before the directory.
  TempDir tmp_{"tw-manager"};
  const std::filesystem::path data_dir_ = tmp_.path() / "data";
  std::unique_ptr<config::Holder> holder_;
  std::unique_ptr<manager::Hub> hub_;
  std::unique_ptr<manager::PlayerDB> players_;
  std::unique_ptr<manager::BanDB> bans_;
  std::unique_ptr<manager::SessionLog> sessions_;
  std::unique_ptr<manager::Services> services_;
  NoPeers none_;
  manager::ChatForwarder* relay_ = &none_;
  manager::PlayerBanner* banner_ = &none_;
};

}  // namespace tw::testing
