#pragma once

// The request and the answer as handlers see them: plain values, with no
// trace of the HTTP library underneath, so that endpoints are written and
// tested without it.
//
// The HTTP server fills a Request from what it read, hands it with a fresh
// Response to the handler on one thread, and writes the Response once the
// handler has returned. Neither is shared between threads while a handler
// runs; a stream started from a Response (event_stream.h) is thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/event_stream.h"

namespace tw::web {

// The body limit of a route unless it chooses another: 1 MiB.
inline constexpr size_t kDefaultMaxBody = 1024 * 1024;

// Header fields in order, names as written. Names compare without regard to
// ASCII letter case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// True when two header names are equal ignoring ASCII letter case.
bool HeaderNameEqual(std::string_view a, std::string_view b);

// The text with its percent escapes decoded, or nullopt when an escape is
// malformed ("%zz", a lone "%"). '+' stays '+'.
std::optional<std::string> PercentDecode(std::string_view text);

// One request as read from the connection.
struct Request {
  std::string method;  // As sent, case-sensitive: "GET", "POST", ...
  std::string target;  // The request target as sent: "/api/events?limit=5".
  std::string path;    // Its path, still percent-encoded: "/api/events".
  std::string query;   // Its query without the '?', still encoded; empty if none.
  int version = 11;    // 10 for HTTP/1.0, 11 for HTTP/1.1.
  HeaderList headers;  // As received, in order.
  std::string body;
  // The body was longer than its route's limit. The body above is then
  // empty, the rest of it has not been read, and the connection closes after
  // the answer. The handler chooses the answer (413, 400, ...).
  bool body_too_large = false;
  std::string remote_addr;  // The TCP peer, "ip:port" ("[ip]:port" for IPv6).
  bool tls = false;         // The connection is TLS (never, for now).
  // The handler runs where it may block (the worker or the slow pool); the
  // HTTP server sets it false for a handler it runs on an I/O thread. A
  // handler called outside the HTTP server may block.
  bool may_block = true;
  // Path parameters ("{id}" -> "id"), percent-decoded; filled by the router.
  std::vector<std::pair<std::string, std::string>> params;

  // The first header of that name, or nullptr when there is none.
  const std::string* FindHeader(std::string_view name) const;
  // The first header of that name, or an empty text when there is none.
  std::string_view Header(std::string_view name) const;
  // The value of a path parameter, or an empty text.
  std::string_view Param(std::string_view name) const;
  // The first value of a query parameter, decoded ('+' as a space), or
  // nullopt when the query has no such key. Pairs whose escapes are
  // malformed are skipped.
  std::optional<std::string> QueryValue(std::string_view name) const;
  // The value of the first cookie of that name in the Cookie headers, with
  // surrounding double quotes removed, or nullopt.
  std::optional<std::string> Cookie(std::string_view name) const;
};

// The answer a handler builds. Headers are written in the order held.
class Response {
 public:
  int status = 200;
  HeaderList headers;
  std::string body;
  // When set, the body written instead of `body`: bytes kept between
  // requests (an encoded answer, a built-in file), sent without a copy.
  std::shared_ptr<const std::string> shared_body;

  // Replaces every header of that name by one with this value (placed where
  // the first one was, or at the end).
  void Set(std::string_view name, std::string value);
  // Adds a header, keeping those of the same name (Set-Cookie, ...).
  void Add(std::string name, std::string value);
  // Removes every header of that name.
  void Remove(std::string_view name);
  const std::string* FindHeader(std::string_view name) const;
  std::string_view Header(std::string_view name) const;

  // Turns this answer into an open stream: once the handler returns, the
  // status and headers are written (the body, if any, as the first bytes)
  // and the connection carries whatever is sent on the stream until it ends.
  // Returns nullptr when the connection cannot stream (a Response that did
  // not come from the HTTP server). Calling it again returns the same stream.
  std::shared_ptr<EventStream> StartStream();
  // The stream started, or nullptr.
  const std::shared_ptr<EventStream>& StartedStream() const { return stream_; }

 private:
  friend struct ResponseAccess;  // The HTTP server installs the factory.

  std::function<std::shared_ptr<EventStream>()> stream_factory_;
  std::shared_ptr<EventStream> stream_;
};

// Makes `resp` Tidewatch's error answer: `status`, Content-Type
// "application/json" and the body {"error":MESSAGE} and a line feed, with the
// first character of the message upper-cased ("not found" -> "Not found").
void WriteError(Response& resp, int status, std::string_view message);

// An endpoint or a whole application: reads the request, fills the answer.
using Handler = std::function<void(Request&, Response&)>;

// A slow request's admission to the queue of the slow pool.
struct SlowTicket {
  // Kept until the handler has returned or the request has been turned
  // away, whichever comes first. nullptr: the request is refused, and the
  // admission has written the answer.
  std::shared_ptr<void> hold;
  // Lower ranks run first; equal ranks in the order they came. When the
  // queue is full, a newcomer of a lower rank than the worst one waiting
  // takes that one's place, and the one displaced is turned away. Asked
  // again every time the queue chooses, under the queue's lock, so it must
  // be quick and take no lock but leaf locks; empty means rank 0.
  std::function<int64_t()> rank = {};
};

// Decides, on the I/O thread once the whole request is read, whether a slow
// request may wait for its turn. Must be quick.
using SlowAdmission = std::function<SlowTicket(const Request&, Response&)>;

// What the server must know of a request's route before it reads the body.
struct RouteOptions {
  // Bodies longer than this are not read (Request::body_too_large).
  size_t max_body = kDefaultMaxBody;
  // The handler may block (password checks, RCON actions, file writes), so
  // it runs on the worker pool; otherwise it runs on the I/O strand and must
  // not block.
  bool blocking = true;
  // For a route that answers from memory but now and then has to build its
  // answer first: asked for each request in place of `blocking`, with the
  // request's path parameters filled. Runs on the I/O thread (see
  // Planner): must be quick and take only leaf locks never held across I/O.
  std::function<bool(const Request& head)> blocks_now = {};
  // The handler is slow on purpose (a password check costs a 600,000-round
  // hash): it runs on the small pool kept for such work, so that a burst of
  // sign-ins never takes the workers every other blocking route needs and
  // at most that pool's size of them run at once.
  bool slow = false;
  // For a slow route: the admission of each request; when empty, every one
  // is admitted with rank 0.
  SlowAdmission admit = {};
  // The error text of a slow request turned away because the queue is full
  // (status 503, with Retry-After).
  std::string busy_message = "too many requests at once; try again";
};

// Chooses the RouteOptions from a request whose body has not been read yet.
// Runs on an I/O thread: must be quick.
using Planner = std::function<RouteOptions(const Request& head)>;

}  // namespace tw::web
