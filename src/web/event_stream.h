#pragma once

// An answer that stays open and is written piece by piece: the server-sent
// event stream of the dashboard. A handler turns its Response into one with
// Response::StartStream; when the handler returns, the HTTP server writes the
// status line and headers and from then on writes whatever is sent, flushing
// each piece to the client as soon as it can. The stream ends when the client
// goes away, when the connection fails, when Close is called or when the
// server shuts down.
//
// An open stream costs no thread: every callback below runs on the
// connection's I/O strand, one at a time, and must be quick (no blocking
// calls, no waiting on locks held across slow work).
//
// Send, Close, Closed, Wake and the setters may be called from any thread.
// The callbacks are dropped once the stream has ended, so they may hold the
// stream's shared_ptr without keeping it alive for ever. A stream may outlive
// the HTTP server; it is then ended and every call does nothing.

#include <chrono>
#include <functional>
#include <string>

namespace tw::web {

class EventStream {
 public:
  virtual ~EventStream() = default;

  // Queues `bytes` for the client; they are written and flushed as soon as
  // the connection allows, without waiting for more. Never blocks. Returns
  // false, dropping the bytes, once the stream has ended or Close was called.
  virtual bool Send(std::string bytes) = 0;

  // Ends the answer after the bytes already queued, then closes the
  // connection. Later calls do nothing.
  virtual void Close() = 0;

  // True once the stream has ended or Close was called.
  virtual bool Closed() const = 0;

  // Sets the function called once when the stream has ended, whatever the
  // reason (the client left, a write failed, Close, shutdown). It runs on the
  // strand; when the stream has already ended it runs at once on the calling
  // thread. A later call replaces an earlier function that has not run.
  virtual void OnClose(std::function<void()> fn) = 0;

  // Sets the function that Wake schedules.
  virtual void OnWake(std::function<void()> fn) = 0;

  // Schedules the wake function to run on the strand. Calls made before it
  // runs are merged into one run. Only posts to the I/O side, so it is safe
  // to call while holding another lock, for example from a hub
  // subscription's notify function.
  virtual void Wake() = 0;

  // Runs `fn` on the strand every `period` (the first time one period from
  // now) until the stream ends. Uses a timer, not a thread.
  virtual void Every(std::chrono::nanoseconds period, std::function<void()> fn) = 0;
};

}  // namespace tw::web
