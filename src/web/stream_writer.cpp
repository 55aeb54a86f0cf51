/*
 * Queues a stream's bytes from any thread and hands them to its writer on the connection's strand.
 * Send and Close post a wake-up to the strand, where cancelling the writer's timer tells it to
 * call Take again. Callbacks are copied or moved out from under mu_ before they run, so they may
 * call back into the stream. End is the final step: after it sends are refused and no new work is
 * posted.
 */
#include "web/stream_writer.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "web/http_io.h"

namespace tw::web {

bool StreamWriter::Send(std::string bytes) {
  MutexLock lock(mu_);
  if (state_ != State::kOpen) return false;
  // Exactly the limit still fits: with 1,000,000 bytes queued, 48,576 more are accepted, while
  // 48,577 end the stream.
  if (queue_.size() + bytes.size() > kMaxStreamBacklog) {
    // The client has stopped reading: end the stream instead of queueing.
    state_ = State::kGone;
    queue_.clear();
    wakeWriterLocked();
    return false;
  }
  queue_ += bytes;
  wakeWriterLocked();
  return true;
}

void StreamWriter::Close() {
  MutexLock lock(mu_);
  if (state_ != State::kOpen) return;
  state_ = State::kClosing;
  wakeWriterLocked();
}

bool StreamWriter::Closed() const {
  MutexLock lock(mu_);
  return state_ != State::kOpen;
}

void StreamWriter::OnClose(std::function<void()> fn) {
  {
    MutexLock lock(mu_);
    if (state_ != State::kEnded) {
      on_close_ = std::move(fn);
      return;
    }
  }
  // Too late to store: End has already run, so the function is called at once, on the caller's
  // thread.
  if (fn) runGuarded(fn);
}

void StreamWriter::OnWake(std::function<void()> fn) {
  MutexLock lock(mu_);
  if (state_ == State::kEnded) return;
  on_wake_ = fn ? std::make_shared<std::function<void()>>(std::move(fn)) : nullptr;
}

void StreamWriter::Wake() {
  MutexLock lock(mu_);
  if (state_ == State::kEnded || wake_pending_ || !on_wake_) return;
  wake_pending_ = true;
  asio::post(*ex_, [self = shared_from_this()] { self->runWake(); });
}

void StreamWriter::Every(std::chrono::nanoseconds period, std::function<void()> fn) {
  std::optional<asio::any_io_executor> ex;
  {
    MutexLock lock(mu_);
    if (state_ == State::kEnded || !fn) return;
    ex = ex_;
  }
  // Outside the lock: on the strand itself the loop starts at once.
  asio::co_spawn(*ex, everyLoop(shared_from_this(), period, std::move(fn)), asio::detached);
}

void StreamWriter::SendFirst(std::string bytes) {
  MutexLock lock(mu_);
  if (state_ == State::kEnded) return;
  queue_.insert(0, bytes);
}

StreamWriter::Batch StreamWriter::Take() {
  MutexLock lock(mu_);
  Batch b;
  b.gone = state_ == State::kGone || state_ == State::kEnded;
  // A closing stream still hands over its queued bytes; one that is gone yields none.
  if (!b.gone) b.bytes.swap(queue_);
  b.closing = state_ == State::kClosing;
  return b;
}

void StreamWriter::ClientGone() {
  {
    MutexLock lock(mu_);
    if (state_ != State::kEnded) state_ = State::kGone;
  }
  if (writer_timer_) writer_timer_->cancel();
}

void StreamWriter::End() {
  std::function<void()> on_close;
  {
    MutexLock lock(mu_);
    if (state_ == State::kEnded) return;
    state_ = State::kEnded;
    queue_.clear();
    on_close = std::move(on_close_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    on_close_ = nullptr;
    on_wake_.reset();
    // Posted work still holds its own executor; this one must not outlive
    // the server.
    ex_.reset();
  }
  writer_timer_ = nullptr;
  // The loops take their timers off timers_ when they resume later, not during this cancel, so the
  // iteration stays valid.
  for (asio::steady_timer* t : timers_) t->cancel();
  if (on_close) runGuarded(on_close);
}

void StreamWriter::runGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    // A callback's failure must not take the I/O thread down; the stream
    // itself goes on.
  }
}

void StreamWriter::wakeWriterLocked() {
  if (writer_wake_pending_ || !ex_) return;
  writer_wake_pending_ = true;
  asio::post(*ex_, [self = shared_from_this()] {
    {
      MutexLock lock(self->mu_);
      self->writer_wake_pending_ = false;
    }
    if (self->writer_timer_) self->writer_timer_->cancel();
  });
}

void StreamWriter::runWake() {
  std::shared_ptr<std::function<void()>> fn;
  {
    MutexLock lock(mu_);
    wake_pending_ = false;
    if (state_ == State::kEnded) return;
    fn = on_wake_;
  }
  if (fn) runGuarded(*fn);
}

bool StreamWriter::ended() const {
  MutexLock lock(mu_);
  return state_ == State::kEnded;
}

asio::awaitable<void> StreamWriter::everyLoop(std::shared_ptr<StreamWriter> self,
                                              std::chrono::nanoseconds period,
                                              std::function<void()> fn) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  self->timers_.push_back(&timer);
  while (!self->ended()) {
    // Counted from the end of the last run: a slow callback delays the next one, and missed
    // periods are not made up.
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(kUse);
    if (ec || self->ended()) break;
    runGuarded(fn);
  }
  // The timer lives in this coroutine's frame, so its pointer must leave timers_ before the frame
  // goes.
  std::erase(self->timers_, &timer);
}

}  // namespace tw::web
