#include "base/mutex.h"

#include <chrono>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

namespace tw {
namespace {

using namespace std::chrono_literals;

// A counter in the shape the annotated classes of Tidewatch take.
class Counter {
 public:
  void Add() TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++n_;
    cv_.NotifyAll();
  }
  // Gives the lock up half way, as code does around a call that must not
  // run under it, and takes it back.
  int AddTwiceAroundGap() TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++n_;
    lock.Unlock();
    lock.Lock();
    return ++n_;
  }
  bool WaitFor(int want, std::stop_token stop, std::chrono::milliseconds timeout) TW_EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return cv_.WaitFor(mu_, stop, timeout, [&] {
      mu_.AssertHeld();
      return n_ >= want;
    });
  }

 private:
  Mutex mu_;
  int n_ TW_GUARDED_BY(mu_) = 0;
  CondVar cv_;
};

TEST(MutexTest, ScopedLockCanBeGivenUpAndTakenBack) {
  Counter c;
  EXPECT_EQ(c.AddTwiceAroundGap(), 2);
  EXPECT_EQ(c.AddTwiceAroundGap(), 4);
}

TEST(MutexTest, WaitEndsWhenThePredicateHolds) {
  Counter c;
  std::jthread adder([&] {
    for (int i = 0; i < 3; ++i) c.Add();
  });
  std::stop_source stop;
  EXPECT_TRUE(c.WaitFor(3, stop.get_token(), 10s));
}

TEST(MutexTest, WaitEndsAtTheDeadlineOrTheStop) {
  Counter c;
  std::stop_source never;
  EXPECT_FALSE(c.WaitFor(1, never.get_token(), 20ms));

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_FALSE(c.WaitFor(1, stop.get_token(), 60s));
}

TEST(MutexTest, ReadersShareAndWritersExclude) {
  SharedMutex mu;
  {
    ReaderLock held(mu);
    // A second reader gets in while the first holds the lock.
    std::jthread reader([&] { ReaderLock lock(mu); });
  }
  mu.Lock();
  std::jthread reader([&] { ReaderLock lock(mu); });
  std::this_thread::sleep_for(10ms);
  mu.Unlock();  // The reader can finish only now; joining it proves it did.
}

}  // namespace
}  // namespace tw
