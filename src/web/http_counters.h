#pragma once

// Counts of the web front for the metrics page: connections turned away
// because max_connections were open, kept by the HTTP server, and fetches
// of the ban list with a wrong key, kept by the ban list's routes. The web
// Server owns one; the serve command hands it to the HttpServer, which adds
// to it on its I/O threads. Any thread may add and read.

#include <atomic>
#include <cstdint>

namespace tw::web {

struct HttpCounters {
  std::atomic<uint64_t> connections_refused{0};
  std::atomic<uint64_t> ban_list_refused{0};
};

}  // namespace tw::web
