#pragma once

// A handler's answer as a value. An endpoint reads its request and returns
// one Answer: a JSON value (status 200), JSON encoded before, a text of its
// own content type, an error with a status and a message, or the event
// stream. Answering wraps such an endpoint into the HTTP server's Handler,
// and Answer::WriteTo is the one place where an answer becomes a Response.
//
// AnswerOr<T> is a value read from a request, or the error answer that says
// why it could not be read (see Decode in json_io.h): a Result whose error
// is an Answer.
//
// Plain values: build, copy and move them on any thread; WriteTo runs on
// the thread of the handler, with the Response it was given.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/json/value.hpp>

#include "base/json_record.h"
#include "base/status.h"
#include "web/event_stream.h"
#include "web/http_types.h"

namespace tw::web {

class [[nodiscard]] Answer {
 public:
  // Receives the stream of an event-stream answer once it is started.
  using StreamOpener = std::function<void(std::shared_ptr<EventStream>)>;

  // Status 200, Content-Type "application/json", the value in compact form
  // and a line feed.
  static Answer Json(const boost::json::value& value);

  template <typename T>
  requires(!std::is_convertible_v<const T&, boost::json::value>) static Answer
      Json(const T& value) {
    return Json(json::ToValue(value));
  }

  // Like Json, for an answer encoded before: `encoded` is the compact JSON
  // text and its line feed, sent as it is, without a copy.
  static Answer Encoded(std::shared_ptr<const std::string> encoded);

  // Status 200 with this Content-Type and body.
  static Answer Text(std::string content_type, std::string body);
  // Like that, for a body kept between requests: sent as it is, without a
  // copy.
  static Answer Text(std::string content_type, std::shared_ptr<const std::string> body);

  // The error answer: `status`, Content-Type "application/json" and
  // {"error":MESSAGE} with the message's first character upper-cased, and a
  // line feed (WriteError).
  static Answer Fail(int status, std::string message);

  // The server-sent event stream: status 200, Content-Type
  // "text/event-stream" and "X-Accel-Buffering: no" (so that a proxy passes
  // each event on at once), after which `open` gets the stream. When the
  // connection cannot stream, `refused` runs instead and the answer is 500
  // "streaming not supported".
  static Answer Stream(StreamOpener open, std::function<void()> refused);

  // Adds a header, written before the ones the answer sets itself; headers
  // of the same name are kept (Set-Cookie, ...).
  Answer WithHeader(std::string name, std::string value) &&;

  // Makes `resp` this answer.
  void WriteTo(Response& resp) &&;

 private:
  enum class Kind { kBody, kError, kStream };

  Answer(Kind kind, int status) : kind_(kind), status_(status) {}

  Kind kind_;
  int status_;
  HeaderList headers_;
  std::string content_type_;
  std::string body_;  // The body, or the message of an error.
  std::shared_ptr<const std::string> shared_body_;
  StreamOpener open_;
  std::function<void()> refused_;
};

// {"ok":true}, the answer of a change that has nothing else to say.
Answer OkAnswer();

// A value read from a request, or the error answer to give instead. It is a
// Result with an Answer for its error, so TW_ASSIGN_OR_RETURN reads it in a
// handler: `TW_ASSIGN_OR_RETURN(Body body, Decode<Body>(r));`.
template <typename T>
using AnswerOr = Result<T, Answer>;

// An endpoint that needs no caller: reads the request, returns the answer.
using AnswerFunc = std::function<Answer(const Request& r)>;

// The Handler that runs `fn` and writes its answer.
Handler Answering(AnswerFunc fn);

}  // namespace tw::web
