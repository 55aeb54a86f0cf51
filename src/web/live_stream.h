#pragma once

// The open live streams of /api/stream: each is one hub subscription
// written to one EventStream as server-sent events, with a keep-alive
// comment every ping period.
//
// An open stream is a standing grant of access, so before every message and
// every keep-alive it checks the caller's grant again: once the session has
// ended (sign-out, expiry, the user deleted) or the token has been deleted,
// the stream ends; when the caller's role has changed, the new role decides
// which events it sees from then on.
//
// No thread per stream: the hub's notify hook and the stream's timer only
// post work; a small shared pool of worker threads runs it, one strand per
// stream, so a stream's messages keep their order and the configuration
// read of a check never holds up an I/O thread.
//
// The web Server owns one. Thread-safe: Open and Count may be called from
// any thread; the rest runs on the pool. mu_ guards the count of open
// streams only (a leaf lock). The holder, the sessions and the hub must
// outlive this object, and so must the HTTP server's streams not: destroy
// the HTTP server first.

#include <chrono>
#include <memory>

#include "config/holder.h"
#include "manager/hub.h"
#include "web/auth.h"
#include "web/event_stream.h"
#include "web/sessions.h"

namespace tw::web {

inline constexpr char kStreamGreeting[] = ": connected\n\n";
inline constexpr char kStreamPing[] = ": ping\n\n";
// Worker threads shared by every open stream.
inline constexpr int kStreamThreads = 2;

class LiveStreams {
 public:
  LiveStreams(config::Holder& cfg, Sessions& sessions, manager::Hub& hub,
              std::chrono::nanoseconds ping_period);
  // Waits until the pool has run all work posted so far.
  ~LiveStreams();
  LiveStreams(const LiveStreams&) = delete;
  LiveStreams& operator=(const LiveStreams&) = delete;

  // Subscribes to the hub, sends the greeting and from then on writes every
  // event the caller may see, until the stream ends; then the subscription
  // ends too.
  void Open(const Principal& caller, std::shared_ptr<EventStream> stream);

  // The streams whose subscription has not ended yet.
  size_t Count() const;

 private:
  struct Impl;
  struct Live;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::web
