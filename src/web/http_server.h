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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

#include "base/status.h"
#include "web/http_counters.h"
#include "web/http_types.h"

namespace tw::web {

// Over this many bytes of request head, the answer is 431.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

class HttpServer {
 public:
  struct Options {
    // "host:port"; an empty host listens on every address, port 0 picks a
    // free port (see LocalAddress).
    std::string listen = "127.0.0.1:0";
    int io_threads = 2;
    int worker_threads = 8;
    // Threads for slow routes (RouteOptions::slow): at most this many run
    // at once, the rest wait their turn without holding any thread.
    int slow_threads = 2;
    // Slow requests waiting for one of those threads, at most.
    size_t slow_queue = 32;
    std::chrono::nanoseconds header_timeout = std::chrono::seconds(10);
    std::chrono::nanoseconds request_timeout = std::chrono::seconds(30);
    std::chrono::nanoseconds idle_timeout = std::chrono::seconds(120);
    // The longest an answer (any but an event stream) may take to write.
    std::chrono::nanoseconds write_timeout = std::chrono::seconds(60);
    // Connections open at once, at most; at least 1.
    size_t max_connections = 10000;
    // Where refused connections are counted; may be nullptr. Must outlive
    // the server.
    HttpCounters* counters = nullptr;
    // The grace that Serve gives running requests when its stop fires.
    std::chrono::nanoseconds shutdown_grace = std::chrono::seconds(5);
    // Body limit and threading per request; when empty, every route gets
    // RouteOptions{} (1 MiB, blocking).
    Planner planner = {};
  };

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
