/*
 * Holds a handler's outcome as a value and writes it into the Response in one place. The factory
 * functions fix the kind, status and content, and WithHeader adds headers; WriteTo then moves the
 * content out, so an Answer serves one response. Answering joins the two steps into a Handler.
 */
#include "web/answer.h"

#include <boost/json/object.hpp>

namespace tw::web {
namespace {

constexpr char kJsonType[] = "application/json";
constexpr char kEventStreamType[] = "text/event-stream";

}  // namespace

Answer Answer::Json(const boost::json::value& value) {
  Answer a(Kind::kBody, 200);
  a.content_type_ = kJsonType;
  a.body_ = json::Write(value);
  a.body_ += '\n';
  return a;
}

// The text is shared, not copied, and gets no newline appended as in Json.
Answer Answer::Encoded(std::shared_ptr<const std::string> encoded) {
  Answer a(Kind::kBody, 200);
  a.content_type_ = kJsonType;
  a.shared_body_ = std::move(encoded);
  return a;
}

Answer Answer::Text(std::string content_type, std::string body) {
  Answer a(Kind::kBody, 200);
  a.content_type_ = std::move(content_type);
  a.body_ = std::move(body);
  return a;
}

Answer Answer::Text(std::string content_type, std::shared_ptr<const std::string> body) {
  Answer a(Kind::kBody, 200);
  a.content_type_ = std::move(content_type);
  a.shared_body_ = std::move(body);
  return a;
}

Answer Answer::Fail(int status, std::string message) {
  Answer a(Kind::kError, status);
  a.body_ = std::move(message);
  return a;
}

Answer Answer::Stream(StreamOpener open, std::function<void()> refused) {
  Answer a(Kind::kStream, 200);
  a.open_ = std::move(open);
  a.refused_ = std::move(refused);
  return a;
}

Answer Answer::WithHeader(std::string name, std::string value) && {
  headers_.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}

void Answer::WriteTo(Response& resp) && {
  for (auto& [name, value] : headers_) resp.Add(std::move(name), std::move(value));
  switch (kind_) {
    case Kind::kBody:
      resp.status = status_;
      resp.Set("Content-Type", std::move(content_type_));
      resp.body = std::move(body_);
      resp.shared_body = std::move(shared_body_);
      return;
    case Kind::kError:
      WriteError(resp, status_, body_);
      return;
    // Either open_ or refused_ runs, never both: without a stream the caller's refusal hook, if
    // set, comes before the 500.
    case Kind::kStream: {
      std::shared_ptr<EventStream> out = resp.StartStream();
      if (!out) {
        if (refused_) refused_();
        WriteError(resp, 500, "streaming not supported");
        return;
      }
      resp.status = status_;
      resp.Set("Content-Type", kEventStreamType);
      // Asks a proxy such as nginx not to buffer, which would hold events back.
      resp.Set("X-Accel-Buffering", "no");
      open_(std::move(out));
      return;
    }
  }
}

// Returns a copy because WriteTo empties the Answer it is called on; the static one stays whole
// for later calls.
Answer OkAnswer() {
  static const Answer kOk = Answer::Json(boost::json::object{{"ok", true}});
  return kOk;
}

// fn finishes before WriteTo touches resp, so an exception from fn leaves resp as it was.
Handler Answering(AnswerFunc fn) {
  return [fn = std::move(fn)](Request& req, Response& resp) { fn(req).WriteTo(resp); };
}

}  // namespace tw::web
