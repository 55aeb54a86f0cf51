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
#include "support/scratch.h"

namespace tw::testing {

// Generous real-time bound for anything a test waits for.
inline constexpr std::chrono::milliseconds kSettleTimeout{30'000};

// A clock that only moves when the test moves it, and that knows every
// thread that has slept on it. Settle(n) holds only when exactly `n` such
// threads are alive, all of them sleep and none is due. A sleeper counts as
// due from the moment it is woken, by Advance or by a stop raised from
// another thread, until it has run and slept again; one that is awake counts
// as busy until it sleeps again or ends. So a thread that is still working,
// or about to, is never missed, and a count that names fewer threads than
// there are fails every time instead of matching a moment at which one of
// them happens to be awake.
class StepClock final : public Clock {
 public:
  explicit StepClock(WallTime start = WallTime(std::chrono::seconds(1'700'000'000)));

  WallTime Now() const override;
  Mono Monotonic() const override;
  bool SleepUntil(Mono until, std::stop_token stop) override;

  // Moves the wall and the monotonic clock forward by `d`, waking every
  // sleeper that is due.
  void Advance(std::chrono::nanoseconds d);

  // Waits until exactly `n` threads that have slept on the clock are alive,
  // all of them sleep on it and none of them is due, or until `timeout` of
  // real time has passed. Returns whether that state was reached.
  bool Settle(int n, std::chrono::milliseconds timeout = kSettleTimeout);

  // What the clock and the threads that slept on it share: a thread that
  // ends after the clock was destroyed finds it gone.
  struct Sleeper {
    Mono until;
    bool stopped = false;  // Its stop was raised: it wakes whatever the time.
  };
  struct Shared {
    mutable Mutex mu;
    CondVar cv;
    WallTime wall TW_GUARDED_BY(mu);
    Mono mono TW_GUARDED_BY(mu);
    std::list<const Sleeper*> sleeping TW_GUARDED_BY(mu);  // The threads asleep on the clock.
    int known TW_GUARDED_BY(mu) = 0;  // Live threads that have slept on the clock.
  };

 private:
  std::shared_ptr<Shared> s_;
};

// A data directory with the configuration file beside it, the holder, the
// hub and the two stores, all on `clock`, as the manager makes them. The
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
  std::unique_ptr<manager::Services> services_;
};

}  // namespace tw::testing
