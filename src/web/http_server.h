#pragma once

// The dashboard's HTTP/1.1 server, asynchronous on a few I/O threads, with a
// pool of worker threads for handlers that may block.
//
// Each connection reads requests one after another (keep-alive, Connection:
// close honoured, chunked request bodies). A request's head is read within
// header_timeout, the whole request within request_timeout, both counted
// from its first byte (from the accept for a connection's first request);
// a connection that waits longer than idle_timeout for its next request is
// closed. Time-outs close the connection without an answer. An answer must
// be written within write_timeout, or the connection closes, so that a
// client that never reads cannot hold it; an event stream instead ends once
// one batch of it cannot be written for a minute, and otherwise lasts as
// long as its client. Past max_connections open at once, new connections
// are closed as soon as they are accepted, and counted.
//
// Once a request's head is read, the planner (http_types.h) names the body
// limit and whether the handler may block. A blocking handler runs on the
// worker pool, a slow one (a password check) on a pool of its own, any other
// on the connection's I/O strand; the I/O threads themselves never wait on a
// handler. An open event stream holds no thread. Slow requests wait for
// their turn in a queue of at most slow_queue, best rank first (see
// RouteOptions::admit); past that they are turned away with 503.
//
// Malformed requests get 400 and header sections over 64 KiB get 431, both
// as JSON errors with the security headers, and the connection closes.
//
// Thread-safe: Listen, Start, Shutdown and the destructor may be called from
// any one controlling thread (not from a handler); LocalAddress from any
// thread. One mutex inside guards the table of open connections and its
// counts; it is a leaf lock, never held while calling a handler or doing I/O.
//
// Its parts, each in a file of its own: the listening socket (listener.h),
// each connection's request loop (connection.h), the server side of an event
// stream (stream_writer.h) and the slow pool's waiting room (slow_queue.h).
// This file's class owns them all, the threads and the table of open
// connections.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "base/status.h"
#include "web/http_server_options.h"
#include "web/http_types.h"

namespace tw::web {

class HttpServer {
 public:
  using Options = HttpServerOptions;

  HttpServer(Options options, Handler handler);
  // Shuts down without grace if still serving, then waits for every handler
  // still running to return.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on options.listen. Errors carry the network layer's
  // text: "listen tcp 127.0.0.1:8480: bind: address already in use".
  Status Listen();

  // The bound address, "127.0.0.1:41234" ("[::]:8480" for every address);
  // empty before Listen.
  std::string LocalAddress() const;

  // Starts the I/O and worker threads and accepts connections; returns at
  // once. Listens first unless Listen succeeded already. May be called once.
  Status Start();

  // The orderly stop: stops accepting (new connections are refused), closes
  // idle keep-alive connections at once and those that finish a request from
  // then on, waits up to `grace` for the running requests, then closes every
  // connection still open, open event streams included. Returns once every
  // connection has ended, or at the end of the grace once every one still
  // open has been closed; a handler still running then is waited for by the
  // destructor. Later calls do nothing.
  void Shutdown(std::chrono::nanoseconds grace);

  // The connections open now, those being closed included.
  size_t OpenConnections() const;

  // Start, then serve until `stop` is requested, then Shutdown with
  // options.shutdown_grace. Returns the error of Start, else ok.
  Status Serve(std::stop_token stop);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::web
