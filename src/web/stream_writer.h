#pragma once

// The HTTP server's side of an EventStream (event_stream.h): what handlers
// send is queued here, and the connection that started the stream takes it
// in batches and writes it (Connection::runStream in connection.cpp).
//
// The connection owns the writing; the handler and whoever it hands the
// stream to (the live streams) own the sending. The EventStream calls come
// from any thread; everything marked "strand" runs on the connection's
// strand only. mu_ guards the queue, the state and the callbacks; it is a
// leaf lock, held only while posting to the I/O side, never while a
// callback runs.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/mutex.h"
#include "web/event_stream.h"

namespace tw::web {

// A live stream whose client stops reading is dropped rather than allowed to
// hold an ever-growing backlog: once this much waits unsent, or one batch
// cannot be written for this long.
inline constexpr size_t kMaxStreamBacklog = 1024 * 1024;
inline constexpr auto kStreamWriteTimeout = std::chrono::seconds(60);

class StreamWriter final : public EventStream, public std::enable_shared_from_this<StreamWriter> {
 public:
  explicit StreamWriter(boost::asio::any_io_executor ex) : ex_(std::move(ex)) {}

  bool Send(std::string bytes) override;
  void Close() override;
  bool Closed() const override;
  void OnClose(std::function<void()> fn) override;
  void OnWake(std::function<void()> fn) override;
  void Wake() override;
  void Every(std::chrono::nanoseconds period, std::function<void()> fn) override;

  // Strand: puts bytes in front of everything queued (the answer's body).
  void SendFirst(std::string bytes);

  // Strand: the writer's timer, cancelled to wake it; nullptr detaches.
  void Attach(boost::asio::steady_timer* timer) { writer_timer_ = timer; }

  struct Batch {
    std::string bytes;
    bool closing = false;  // Close was called: end the answer after the bytes.
    bool gone = false;     // The client left or the stream ended: stop.
  };

  // Strand: takes everything queued.
  Batch Take();

  // Strand: the connection reports that the client is gone.
  void ClientGone();

  // Strand: the stream is over. Stops the timers, drops the callbacks and
  // the executor, and runs the close function. Later calls do nothing.
  void End();

 private:
  static void runGuarded(const std::function<void()>& fn);
  void wakeWriterLocked() TW_REQUIRES(mu_);
  void runWake();
  bool ended() const;
  static boost::asio::awaitable<void> everyLoop(std::shared_ptr<StreamWriter> self,
                                                std::chrono::nanoseconds period,
                                                std::function<void()> fn);

  // Where the stream is in its life. It only moves forward: kOpen to
  // kClosing or kGone, kClosing to kGone, and any of them to kEnded. Send
  // refuses in every state but kOpen.
  enum class State {
    kOpen,     // Sending.
    kClosing,  // Close was called: the queued bytes go out, then the answer ends.
    kGone,     // The client left, stopped reading or the connection failed.
    kEnded,    // End ran: nothing is written any more.
  };

  mutable Mutex mu_;
  // The connection's strand; reset at the end.
  std::optional<boost::asio::any_io_executor> ex_ TW_GUARDED_BY(mu_);
  std::string queue_ TW_GUARDED_BY(mu_);
  State state_ TW_GUARDED_BY(mu_) = State::kOpen;
  // A run of the wake function, or a wake-up of the writer, is posted and
  // has not run yet: later calls merge into it.
  bool wake_pending_ TW_GUARDED_BY(mu_) = false;
  bool writer_wake_pending_ TW_GUARDED_BY(mu_) = false;
  std::function<void()> on_close_ TW_GUARDED_BY(mu_);
  std::shared_ptr<std::function<void()>> on_wake_ TW_GUARDED_BY(mu_);

  // Strand only:
  boost::asio::steady_timer* writer_timer_ = nullptr;
  std::vector<boost::asio::steady_timer*> timers_;  // Those of running Every loops.
};

}  // namespace tw::web
