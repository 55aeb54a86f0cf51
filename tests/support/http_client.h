#pragma once

// The HTTP client of the web tests, on libcurl: one request per call on a
// fresh connection, the whole answer read before it returns. It sends the
// path exactly as given (no dot-segment clean-up), so that tests can send
// paths a browser would tidy; it adds no body type of its own and, unless
// asked, does not wait for "100 Continue" before a body.
//
// Thread-safe: any thread may call Fetch; every call has a transfer of its
// own. Every transfer is bounded by kWebWait so that a fault fails the test
// instead of hanging it, even on a loaded machine under sanitizers.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "web/http_types.h"

namespace tw::testing {

// Generous bound of every wait of the web tests.
inline constexpr std::chrono::seconds kWebWait{30};

// One answer as the client saw it.
struct WebReply {
  int status = 0;           // 0 when the transfer failed (see error).
  web::HeaderList headers;  // Of the final answer, in order, as received.
  std::string body;         // Empty for HEAD.
  std::string error;

  // The first header of that name (ASCII case ignored), or "".
  std::string Header(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Every value of that header, in order (Set-Cookie, ...).
  std::vector<std::string> All(std::string_view name) const;
};

struct WebCall {
  std::string method = "GET";  // "HEAD" reads no body.
  std::string path = "/";      // With the query, if any.
  std::string body = {};
  std::vector<std::string> headers = {};  // "Name: value"
  // Lets curl ask for "100 Continue" before a big body, as it does by
  // itself; otherwise the body follows the head at once.
  bool expect_continue = false;
};

// Performs one request to `address` ("HOST:PORT") on a fresh connection.
WebReply Fetch(const std::string& address, const WebCall& call);

// A plain GET of `path`.
WebReply Get(const std::string& address, std::string path);

}  // namespace tw::testing
