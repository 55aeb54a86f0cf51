#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of outbound requests
// (webhooks, the Steam Web API, CurseForge). It listens on an ephemeral
// port, records each request it reads (method, target, headers in the order
// received, body) and answers every one with the configured status line,
// headers and body, or with what a handler makes of the request, then closes
// the connection; or, when told to hang, records the request and never
// answers, holding the connection open until the client gives up or the
// server is destroyed.
//
// Thread-safe: the server runs on one thread of its own; any thread may read
// what was recorded, change the answer or wait. One mutex inside guards the
// answer, the records and the connection count.

#include <chrono>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/header_fields.h"

namespace tw::testing {

namespace internal {
struct CaptureState;
}  // namespace internal

struct CapturedRequest {
  std::string method;  // "POST"
  std::string target;  // The request target as sent: path and query.
  HttpFields headers;  // As received, in order.
  std::string body;

  // The value of the first header with this name (compared without regard
  // to ASCII case), or "" when there is none.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Members have default initializers so that designated initializers may
// leave any out.
struct CaptureAnswer {
  int status = 200;
  std::string reason = "OK";  // Sent as it stands; may be empty.
  HttpFields headers{};       // Sent after Content-Length and Connection.
  std::string body{};
  bool hang = false;  // Record the request and never answer.
};

// Makes the answer to one request; called on the server's thread.
using HttpHandler = std::function<CaptureAnswer(const CapturedRequest&)>;

class CaptureHttp {
 public:
  // Listens on 127.0.0.1 at a port the operating system picks and starts serving.
  // Throws std::system_error when it cannot listen.
  explicit CaptureHttp(CaptureAnswer answer = {});
  // The same, answering each request with what `handler` makes of it
  // (SetAnswer then has no effect).
  explicit CaptureHttp(HttpHandler handler);
  // Stops serving and drops every connection still open.
  ~CaptureHttp();
  CaptureHttp(const CaptureHttp&) = delete;
  CaptureHttp& operator=(const CaptureHttp&) = delete;

  uint16_t Port() const;
  // "127.0.0.1:PORT".
  std::string Host() const;
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string URL(std::string_view path = "/") const;

  // The answer for requests read from now on.
  void SetAnswer(CaptureAnswer answer);

  // Every request recorded so far, in the order they were read.
  std::vector<CapturedRequest> Requests() const;

  // Waits until at least `n` requests have been recorded. Returns whether
  // they were before `timeout`.
  bool WaitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // The number of client connections open now.
  size_t OpenConnections() const;

  // Waits until at most `n` client connections are open. Returns whether
  // that happened before `timeout`.
  bool WaitForOpenConnectionsAtMost(
      size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  // Listens and starts the server's thread.
  void serve();

  std::unique_ptr<internal::CaptureState> impl_;
};

}  // namespace tw::testing
