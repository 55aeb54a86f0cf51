#pragma once

// The settings of the HTTP server (http_server.h), as HttpServer::Options:
// where it listens, its threads, its time-outs and limits, and how each
// request is planned. The serve command fills one from the configuration and
// hands it to the HttpServer, which keeps its own copy; each connection reads
// that copy on its strand.

#include <chrono>
#include <cstddef>
#include <string>

#include "web/http_counters.h"
#include "web/http_types.h"

namespace tw::web {

// Over this many bytes of request head, the answer is 431.
inline constexpr size_t kMaxHeaderBytes = 64 * 1024;

struct HttpServerOptions {
  // "host:port"; an empty host listens on every address, port 0 picks a
  // free port (see HttpServer::LocalAddress).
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

}  // namespace tw::web
