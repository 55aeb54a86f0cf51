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
// text or list, zero, false, an empty nested record, an absent optional).
// Embed(&R::member) writes the fields of a nested record at the level of R,
// as if they were R's own, and reads them from there. Supported member types:
// bool, integers, double, std::string, WallTime (RFC 3339 text),
// std::vector<V>, std::optional<V> (null when absent),
// std::map<std::string, V> (an object, keys in byte order),
// boost::json::value (any JSON, kept as it is), records with JsonFields, and
// any type T with these functions in its namespace:
//   boost::json::value ToJsonValue(const T&);
//   Status FromJsonValue(const boost::json::value&, T&);
//   bool IsEmptyJsonValue(const T&);
//
// Reading matches each key to the field with exactly that key, failing that
// to the first field whose key is equal under Unicode case folding; unknown
// keys are ignored; of repeated keys the last wins; a key that is absent
// leaves the member as it was. null gives an empty list or map and an absent
// optional, and leaves any other member unchanged. Integers must be whole
// numbers in the member's range. Errors name the key path
// ("servers[0].rcon_port") and the expected type. Invalid UTF-8 in the input
// is read as U+FFFD, one per bad byte.
//
// Writing follows Go's encoding/json byte for byte: keys in declared order,
// <, > and & as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped,
// invalid UTF-8 as \ufffd, doubles in the shortest form that reads back.
// Doubles that are not finite, which JSON cannot hold, are written as null.
//
// All functions are pure; call them from any thread.

#include <string>
#include <string_view>

#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>

#include "base/status.h"

namespace tw::json {

enum class Indent { kCompact = 0, kOne = 1, kTwo = 2 };

// Nesting that a parsed document may have. Boost.JSON's parser itself keeps
// no native stack, but the decoder, the writer and the value's destructor
// recurse once per level.
inline constexpr size_t kMaxDepth = 64;

// How every JSON text Tidewatch reads is parsed: at most kMaxDepth levels.
// With `allow_invalid_utf8` strings may hold invalid UTF-8, for a reader that
// repairs it afterwards (as Parse does); without it such a text is refused.
boost::json::parse_options ParseOptions(bool allow_invalid_utf8);

template <typename R, typename M>
struct Field {
  const char* key;
  M R::*member;
  bool omit_empty;
};

template <typename R, typename M>
constexpr Field<R, M> Req(const char* key, M R::*member) {
  return {key, member, false};
}
template <typename R, typename M>
constexpr Field<R, M> Opt(const char* key, M R::*member) {
  return {key, member, true};
}

// A nested record whose fields are written and read at the level of R.
template <typename R, typename M>
struct Embedded {
  M R::*member;
};

template <typename R, typename M>
constexpr Embedded<R, M> Embed(M R::*member) {
  return {member};
}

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
std::string Marshal(const T& v, Indent indent = Indent::kCompact) {
  return Write(ToValue(v), indent);
}

// Decodes into `out`, which keeps the values of absent keys.
template <typename T>
Status Unmarshal(std::string_view text, T& out) {
  TW_ASSIGN_OR_RETURN(const boost::json::value jv, Parse(text));
  return FromValue(jv, out);
}

}  // namespace tw::json

#include "base/json_record_impl.h"  // IWYU pragma: export
