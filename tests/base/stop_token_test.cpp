// Stress for the stop machinery every task of Tidewatch relies on: stop
// callbacks registered and removed while another thread requests the stop,
// and condition waits that only a stop ends. Each round must finish; a hang
// fails the test through its CTest time-out.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr int kCallbackRounds = 10'000;
constexpr int kWaitRounds = 3'000;
// A wait that no stop ends gives up after this; a few such rounds exceed the
// test's time-out.
constexpr auto kWaitBound = 10s;

TEST(StopTokenStress, CallbacksRaceRequestStop) {
  int ran = 0;
  for (int round = 0; round < kCallbackRounds; ++round) {
    std::stop_source source;
    std::atomic<int> calls{0};
    std::thread stopper([&] { source.request_stop(); });
    {
      std::stop_callback cb(source.get_token(), [&] { calls.fetch_add(1); });
      std::stop_callback other(source.get_token(), [&] { calls.fetch_add(1); });
    }
    stopper.join();
    // Each callback ran at most once: before its removal or not at all.
    ASSERT_LE(calls.load(), 2) << "round " << round;
    ran += calls.load() > 0 ? 1 : 0;
    // A callback registered after the stop runs at once, on this thread.
    bool late = false;
    std::stop_callback after(source.get_token(), [&] { late = true; });
    ASSERT_TRUE(late) << "round " << round;
  }
  RecordProperty("rounds_with_callbacks_run", ran);
}

TEST(StopTokenStress, ConditionWaitsEndedByStop) {
  std::mutex mu;
  std::condition_variable_any cv;
  for (int round = 0; round < kWaitRounds; ++round) {
    std::stop_source source;
    std::atomic<bool> waiting{false};
    bool woken = false;
    std::thread waiter([&] {
      std::unique_lock lock(mu);
      waiting = true;
      cv.wait_for(lock, source.get_token(), kWaitBound, [] { return false; });
      woken = source.stop_requested();
    });
    // Half of the rounds stop before the waiter is asleep, half after.
    if (round % 2 == 1) {
      while (!waiting.load()) std::this_thread::yield();
    }
    source.request_stop();
    waiter.join();
    ASSERT_TRUE(woken) << "round " << round;
  }
}

}  // namespace
}  // namespace tw
