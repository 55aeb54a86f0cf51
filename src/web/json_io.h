#pragma once

// The JSON routines that every endpoint uses to read a request body. Answers
// are written by Answer (answer.h): one JSON value and a line feed; records
// are coded by their field tables (base/json_record.h), so lists are always
// arrays, [] when empty, and never null.
//
// Pure functions on the request they are given; call them from any thread.

#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "base/json_record.h"
#include "base/status.h"
#include "web/answer.h"
#include "web/http_types.h"

namespace tw::web {

// The first JSON value of `body`; whatever follows it is not looked at.
// Errors read like "json: syntax error at line 1, column 3".
Result<boost::json::value> FirstValue(std::string_view body);

// Reads the request body's first JSON value as a T: keys match the record's
// keys without regard to letter case, unknown keys are ignored. A body over
// the route's limit gives the answer 413 "request too large", any other
// fault 400 "bad request: " and the decoder's text.
template <typename T>
AnswerOr<T> Decode(const Request& r) {
  if (r.body_too_large) return Answer::Fail(413, "request too large");
  auto value = FirstValue(r.body);
  T into{};
  Status st = value.ok() ? json::FromValue(*value, into) : value.error();
  if (!st.ok()) return Answer::Fail(400, "bad request: " + st.message());
  return into;
}

// The compact JSON text of a value, without a line feed.
std::string JsonBytes(const boost::json::value& value);

template <typename T>
requires(!std::is_convertible_v<const T&, boost::json::value>) std::string
    JsonBytes(const T& value) {
  return json::Marshal(value);
}

}  // namespace tw::web
