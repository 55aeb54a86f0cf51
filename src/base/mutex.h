#pragma once

// Mutexes whose lock contracts clang checks (see thread_annotations.h), and
// the scoped locks and condition variable that go with them. They are thin
// wrappers over the standard types and cost nothing more.
//
//   Mutex mu_;
//   int count_ TW_GUARDED_BY(mu_) = 0;
//
//   void Add() TW_EXCLUDES(mu_) {
//     MutexLock lock(mu_);
//     ++count_;
//   }
//
// Thread-safe, like the standard types they wrap.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <utility>

#include "base/thread_annotations.h"

namespace tw {

// An exclusive lock. Also a standard BasicLockable (lock/unlock), so that
// CondVar can wait on it.
class TW_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() TW_ACQUIRE() { mu_.lock(); }
  void Unlock() TW_RELEASE() { mu_.unlock(); }
  bool TryLock() TW_TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Tells the analysis that the calling thread holds this lock, where the
  // proof lies outside what clang can see (inside a wait predicate).
  void AssertHeld() const TW_ASSERT_CAPABILITY(this) {}

  void lock() TW_ACQUIRE() { mu_.lock(); }
  void unlock() TW_RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// A lock with an exclusive (writer) and a shared (reader) mode.
class TW_CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void Lock() TW_ACQUIRE() { mu_.lock(); }
  void Unlock() TW_RELEASE() { mu_.unlock(); }
  void ReaderLock() TW_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void ReaderUnlock() TW_RELEASE_SHARED() { mu_.unlock_shared(); }

  void AssertHeld() const TW_ASSERT_CAPABILITY(this) {}
  void AssertReaderHeld() const TW_ASSERT_SHARED_CAPABILITY(this) {}

 private:
  std::shared_mutex mu_;
};

// Holds a Mutex, or a SharedMutex in its exclusive mode, for its scope.
// Unlock and Lock let a scope give the lock up for a call that must not run
// under it, and take it back.
class TW_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) TW_ACQUIRE(mu) : plain_(&mu) { mu.Lock(); }
  explicit MutexLock(SharedMutex& mu) TW_ACQUIRE(mu) : shared_(&mu) { mu.Lock(); }
  ~MutexLock() TW_RELEASE() {
    if (held_) release();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() TW_RELEASE() {
    release();
    held_ = false;
  }
  void Lock() TW_ACQUIRE() {
    if (plain_ != nullptr) {
      plain_->Lock();
    } else {
      shared_->Lock();
    }
    held_ = true;
  }

 private:
  void release() TW_NO_THREAD_SAFETY_ANALYSIS {
    if (plain_ != nullptr) {
      plain_->Unlock();
    } else {
      shared_->Unlock();
    }
  }

  Mutex* plain_ = nullptr;
  SharedMutex* shared_ = nullptr;
  bool held_ = true;
};

// Holds a SharedMutex in its shared mode for its scope.
class TW_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) TW_ACQUIRE_SHARED(mu) : mu_(mu) { mu.ReaderLock(); }
  ~ReaderLock() TW_RELEASE() { mu_.ReaderUnlock(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable for Mutex. Every wait is bounded by a deadline and,
// where a stop token is given, ends early when the stop is requested. The
// predicate runs with the mutex held; call mu.AssertHeld() inside it when it
// reads guarded members.
class CondVar {
 public:
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

  // Waits until `pred` holds, `stop` is requested or `deadline` passes.
  // Returns what `pred` gives at the end.
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(Mutex& mu, std::stop_token stop, std::chrono::time_point<Clock, Duration> deadline,
                 Pred pred) TW_REQUIRES(mu) {
    return cv_.wait_until(mu, stop, deadline, std::move(pred));
  }

  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(Mutex& mu, std::stop_token stop, std::chrono::duration<Rep, Period> timeout,
               Pred pred) TW_REQUIRES(mu) {
    return cv_.wait_for(mu, stop, timeout, std::move(pred));
  }

  // The same without a stop token, for waits that a stop must not cut short.
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(Mutex& mu, std::chrono::time_point<Clock, Duration> deadline, Pred pred)
      TW_REQUIRES(mu) {
    return cv_.wait_until(mu, deadline, std::move(pred));
  }

  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> timeout, Pred pred) TW_REQUIRES(mu) {
    return cv_.wait_for(mu, timeout, std::move(pred));
  }

 private:
  std::condition_variable_any cv_;
};

}  // namespace tw
