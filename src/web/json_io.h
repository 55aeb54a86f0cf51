#pragma once

// The JSON routines that every endpoint uses to read a request body and to
// write an answer or an error. Answers are one JSON value and a line feed;
// records are coded by their field tables (base/json_record.h), so lists are
// always arrays, [] when empty, and never null.
//
// Pure functions on the request and answer they are given; call them from
// any thread.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/json/value.hpp>

#include "base/json_record.h"
#include "base/status.h"
#include "web/http_types.h"

namespace tw::web {

// Sets Content-Type "application/json" and status 200 and writes the value
// in compact form followed by a line feed.
void writeJSON(Response& w, const boost::json::value& value);

template <typename T>
  requires(!std::is_convertible_v<const T&, boost::json::value>)
void writeJSON(Response& w, const T& value) {
  writeJSON(w, json::ToValue(value));
}

// Like writeJSON, for an answer encoded before: `encoded` is the compact
// JSON text and its line feed, sent as it is, without a copy.
void writeEncoded(Response& w, std::shared_ptr<const std::string> encoded);

// The error answer: `status`, Content-Type "application/json" and
// {"error":MESSAGE} with the message's first character upper-cased, and a
// line feed.
void fail(Response& w, int status, std::string_view message);

// The first JSON value of `body`; whatever follows it is not looked at.
// Errors read like "json: syntax error at line 1, column 3".
Result<boost::json::value> firstValue(std::string_view body);

// Reads the request body's first JSON value into `into`: keys match the
// record's keys without regard to letter case, unknown keys are ignored.
// On a body over the route's limit it answers 413 "request too large", on
// any other fault 400 "bad request: " and the decoder's text, and returns
// false; the caller then returns at once.
template <typename T>
bool decode(Response& w, const Request& r, T& into) {
  if (r.body_too_large) {
    fail(w, 413, "request too large");
    return false;
  }
  auto value = firstValue(r.body);
  Status st = value.ok() ? json::FromValue(*value, into) : value.error();
  if (!st.ok()) {
    fail(w, 400, "bad request: " + st.message());
    return false;
  }
  return true;
}

// The compact JSON text of a value, without a line feed.
std::string jsonBytes(const boost::json::value& value);

template <typename T>
  requires(!std::is_convertible_v<const T&, boost::json::value>)
std::string jsonBytes(const T& value) {
  return json::Marshal(value);
}

}  // namespace tw::web
