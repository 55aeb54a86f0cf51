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
// At most a given number of streams are open at once: a stream takes its
// place with Reserve before it starts, and gives it back when its
// subscription ends.
//
// The web Server owns one. Thread-safe: Reserve, Unreserve, Open and Count
// may be called from any thread; the rest runs on the pool. mu_ guards the
// count of open streams only (a leaf lock). The holder, the sessions and the hub must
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

  // Takes a place for one more stream: false when `limit` are taken.
  bool Reserve(size_t limit);
  // Gives back a place taken by Reserve for a stream that will not open.
  void Unreserve();

  // Opens a stream in a place taken by Reserve: subscribes to the hub, sends
  // the greeting and from then on writes every event the caller may see,
  // until the stream ends; then the subscription ends too, and the place is
  // given back.
  void Open(const Principal& caller, std::shared_ptr<EventStream> stream);

  // The places taken: streams whose subscription has not ended yet, and
  // those about to open.
  size_t Count() const;

 private:
  struct Impl;
  struct Live;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::web
