#pragma once

// One watched game server for tests of the watch loop: a simulated ARK
// server on 127.0.0.1, the manager's environment on a StepClock, and an
// Instance of the loop that the test starts and steps. Header-only because it
// needs the simulated server, which only the test programs link.
//
// A Rig belongs to one test thread. Destroying it stops the instance first.

#include <atomic>
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "fakeark/fakeark.h"
#include "manager/instance.h"
#include "support/eventually.h"
#include "support/manager_fixture.h"

namespace tw::testing {

inline constexpr char kRigServerId[] = "island";
inline constexpr char kRigServerName[] = "Island One";
// A password of this test process alone: ctest runs every test in a process
// of its own, and a simulated server that stops frees its port for another
// test's server, which a loop still polling the old port must not sign in to.
inline const std::string& RigPassword() {
  static const std::string password = "rig-" + std::to_string(::getpid());
  return password;
}
inline constexpr std::chrono::seconds kRigPoll{10};

struct Rig {
  StepClock clock;
  std::unique_ptr<ManagerEnv> env;
  std::unique_ptr<fakeark::Server> ark;
  std::stop_source parent;
  std::unique_ptr<manager::Instance> inst;

  Rig() = default;
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  ~Rig() { inst.reset(); }

  // A simulated server without a query port, on ports the operating system chooses.
  static fakeark::Options ArkOptions() {
    fakeark::Options o;
    o.password = RigPassword();
    o.query_port = fakeark::kNoQuery;
    return o;
  }

  // A simulated server with a password of its own, which the settings of the
  // test's instance carry: a client of another test whose server went down,
  // and whose port this one was given, cannot sign in here and send it
  // commands.
  static fakeark::Options PrivateArkOptions() {
    static std::atomic<int> made{0};
    fakeark::Options o = ArkOptions();
    o.password = RigPassword() + "-" + std::to_string(made++);
    return o;
  }

  // Makes the environment (poll every 10 s, chat every 3 s) and starts the
  // simulated server. Use with ASSERT_NO_FATAL_FAILURE.
  void Init(fakeark::Options options = ArkOptions()) {
    env = std::make_unique<ManagerEnv>(clock);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    env->Configure([](config::Config& c) {
      c.poll_seconds = kRigPoll.count();
      c.chat_seconds = 3;
    });
    auto s = fakeark::Server::Start(std::move(options));
    ASSERT_TRUE(s.ok()) << s.error().message();
    ark = std::move(*s);
  }

  // The settings of the simulated server as the configuration holds them.
  config::Server Settings() const {
    config::Server s;
    s.id = kRigServerId;
    s.name = kRigServerName;
    s.host = "127.0.0.1";
    s.rcon_port = ark->RconPort();
    s.password = RigPassword();
    s.query_port = ark->QueryPort();
    return s;
  }

  // Makes the instance (which loads its samples) without starting it.
  void Make(config::Server settings) {
    inst = std::make_unique<manager::Instance>(env->services(), env->peers(), std::move(settings));
  }

  // Makes and starts the instance and waits until its first poll is done.
  void Launch() { Launch(Settings()); }
  void Launch(config::Server settings) {
    Make(std::move(settings));
    inst->Start(parent.get_token());
    ASSERT_TRUE(clock.Settle(1)) << "the first poll never ended";
  }

  // Moves time on and waits until `sleepers` threads wait again with none
  // due: every poll and task that the step started has finished.
  void Step(std::chrono::nanoseconds d = kRigPoll, int sleepers = 1) {
    clock.Advance(d);
    ASSERT_TRUE(clock.Settle(sleepers)) << "the loop did not settle";
  }

  manager::State State() const { return inst->CurrentView().state; }
  std::vector<manager::Event> Events() const { return env->Events(kRigServerId); }

  // The commands the simulated server received that start with `prefix`.
  std::vector<std::string> Commands(std::string_view prefix) const {
    std::vector<std::string> out;
    for (std::string& c : ark->Commands()) {
      if (std::string_view(c).starts_with(prefix)) out.push_back(std::move(c));
    }
    return out;
  }

  // Waits (bounded by kSettleTimeout) until a command starting with
  // `prefix` has arrived; returns the first such command, or "" if none
  // came.
  std::string AwaitCommand(std::string_view prefix) const {
    std::vector<std::string> found;
    auto arrived = [&] {
      found = Commands(prefix);
      return !found.empty();
    };
    return Eventually(arrived, kSettleTimeout) ? found.front() : "";
  }
};

}  // namespace tw::testing
