#pragma once

// The outbound HTTP client of the service: how notifications reach webhook
// services. Callers see the one-operation interface HttpDoer, so tests of the
// callers can answer requests themselves; HttpClient is the libcurl form the
// manager owns.
//
// HttpClient rules, the same for every request: one total time limit for
// connecting, sending and reading the answer together; redirects are never
// followed (a 3xx answer comes back as the response); only http and https
// are spoken; at most kMaxResponseBody bytes of an answer's body are kept and
// the rest is not read; a stop request ends the request at once. Error texts
// never show a URL's path, query or user information, since a webhook's path
// or topic can carry its secret: they name the method, scheme://host[:port]
// and the transport failure.
//
// Thread-safe: any number of threads may call Do at once; each request uses
// handles of its own and nothing is shared between requests.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tw::manager {

// The total time allowed for one request, connection and answer included.
inline constexpr std::chrono::milliseconds kHttpTimeout = std::chrono::seconds(10);
// The most of an answer's body that is read and kept.
inline constexpr size_t kMaxResponseBody = 64 * 1024;

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<HttpHeader> headers{};  // Sent in this order.
  std::string body{};                 // Sent whole; none when empty.
};

struct HttpResponse {
  int status = 0;                     // The status code, e.g. 404.
  std::string reason{};               // The status line's reason phrase, e.g. "Not Found".
  std::vector<HttpHeader> headers{};  // As received, in order.
  std::string body{};                 // At most kMaxResponseBody bytes of the body.
  bool truncated = false;             // The body went on beyond what was kept.

  // "404 Not Found": the code and, when the server sent one, the reason.
  std::string StatusLine() const;
};

// Sends one request and returns the answer, whatever its status, or the
// error that kept it from arriving.
class HttpDoer {
 public:
  virtual ~HttpDoer() = default;
  // A stop request on `stop` ends the request with a kCancelled error.
  virtual Result<HttpResponse> Do(const HttpRequest& req, std::stop_token stop) = 0;
};

class HttpClient final : public HttpDoer {
 public:
  // `timeout` is the total time allowed per request; tests shorten it.
  explicit HttpClient(std::chrono::milliseconds timeout = kHttpTimeout);

  // Errors read "METHOD scheme://host[:port]: WHAT", WHAT being libcurl's
  // words for the failure ("Couldn't connect to server", "Timeout was
  // reached" with code kTimeout, "Unsupported protocol"), or "request
  // cancelled" (code kCancelled). A URL that cannot be parsed gives
  // "METHOD: invalid URL", a method that is not upper-case letters "invalid
  // method"; a header name or value holding a line break or a
  // NUL byte gives "METHOD scheme://host[:port]: invalid header NAME".
  Result<HttpResponse> Do(const HttpRequest& req, std::stop_token stop) override;

 private:
  const std::chrono::milliseconds timeout_;
};

// The part of a URL that may appear in messages: "scheme://host[:port]", the
// scheme in lower case, with no user information, path, query or fragment,
// as libcurl reads the URL (so it names where a request really goes). Empty
// when the text is not a URL with a host.
std::string RedactURL(std::string_view url);

}  // namespace tw::manager
