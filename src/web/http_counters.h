#pragma once

// Counts kept by the HTTP server for the metrics page: connections turned
// away because max_connections were open. The web Server owns one; the
// serve command hands it to the HttpServer, which adds to it on its I/O
// threads. Any thread may read it.

#include <atomic>
#include <cstdint>

namespace tw::web {

struct HttpCounters {
  std::atomic<uint64_t> connections_refused{0};
};

}  // namespace tw::web
