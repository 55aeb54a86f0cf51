#pragma once

// JSON coding of records from one field table per record, on Boost.JSON.
//
// A record type R opts in with a function found by argument-dependent lookup
// in R's namespace, listing its fields in the order they are written:
//
//   inline auto JsonFields(const Server*) {
//     return std::make_tuple(json::Req("id", &Server::id),
//                            json::Opt("password", &Server::password), ...);
//   }
//
// Req fields are always written; Opt fields are left out when empty (empty
// text or list, zero, false, an empty nested record). Supported member types:
// bool, integers, double, std::string, WallTime (RFC 3339 text),
// std::vector<V>, records with JsonFields, and any type T with these
// functions in its namespace:
//   boost::json::value ToJsonValue(const T&);
//   Status FromJsonValue(const boost::json::value&, T&);
//   bool IsEmptyJsonValue(const T&);
//
// Reading matches keys exactly first, then without regard to case (Unicode
// case folding); unknown keys are ignored; a key that is absent leaves the
// member as it was; null for a list gives an empty list; null for anything
// else leaves the member unchanged. Writing escapes <, > and & as \u003c,
// \u003e and \u0026, like Go's encoding/json.
//
// All functions are pure; call them from any thread.

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/status.h"

namespace tw::json {

enum class Indent { kCompact = 0, kOne = 1, kTwo = 2 };

template <typename R, typename M>
struct Field {
  const char* key;
  M R::*member;
  bool omit_empty;
};

template <typename R, typename M>
constexpr Field<R, M> Req(const char* key, M R::*member) { return {key, member, false}; }
template <typename R, typename M>
constexpr Field<R, M> Opt(const char* key, M R::*member) { return {key, member, true}; }

// Encoding and decoding of any supported type (records, scalars, lists).
template <typename T>
boost::json::value ToValue(const T& v);
template <typename T>
Status FromValue(const boost::json::value& jv, T& out);

// Serialises a value: compact, or indented by one or two spaces per level in
// Go's MarshalIndent layout ("[]" and "{}" for empty containers). No final
// line feed.
std::string Write(const boost::json::value& v, Indent indent = Indent::kCompact);

// Parses one JSON text. Errors have short texts for people.
Result<boost::json::value> Parse(std::string_view text);

template <typename T>
std::string Marshal(const T& v, Indent indent = Indent::kCompact) { return Write(ToValue(v), indent); }

// Decodes into `out`, which keeps the values of absent keys.
template <typename T>
Status Unmarshal(std::string_view text, T& out) {
  auto jv = Parse(text);
  if (!jv) return jv.error();
  return FromValue(*jv, out);
}

}  // namespace tw::json

#include "base/json_record_impl.h"  // IWYU pragma: export
