#pragma once

// A small HTTP/1.1 server on 127.0.0.1 whose answer to each request comes
// from a function of that request: the base of the fakes of outside services
// that answer by what was asked (the Steam Web API, CurseForge). Like
// CaptureHttp it records every request and closes each connection after its
// answer; an answer with `hang` set is never sent.
//
// Thread-safe: the server runs on one thread of its own, which calls the
// handler; any thread may read what was recorded. One mutex inside guards the
// records.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/capture_http.h"

namespace tw::testing {

namespace internal {
struct HandlerState;
}  // namespace internal

using HttpHandler = std::function<CaptureAnswer(const CapturedRequest&)>;

class HandlerHttp {
 public:
  // Listens on 127.0.0.1 at a port the operating system picks and starts
  // serving; `handler` is called on the server's thread. Throws
  // std::system_error when it cannot listen.
  explicit HandlerHttp(HttpHandler handler);
  // Stops serving and drops every connection still open.
  ~HandlerHttp();
  HandlerHttp(const HandlerHttp&) = delete;
  HandlerHttp& operator=(const HandlerHttp&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string URL(std::string_view path = "") const;

  // Every request recorded so far, in the order they were read.
  std::vector<CapturedRequest> Requests() const;

 private:
  std::unique_ptr<internal::HandlerState> impl_;
};

}  // namespace tw::testing
