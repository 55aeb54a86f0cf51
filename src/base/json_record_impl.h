/*
 * Turns C++ values into Boost.JSON values and back by walking their types at compile time. Encode,
 * Decode and IsEmpty each pick one branch per type, testing for a custom coding first and a field
 * table last, and call themselves again for elements and nested records. For a record they unfold
 * the tuple that JsonFields returns, so one table drives writing, reading and the emptiness test.
 * Decode hands a chain of Path nodes down, from which errors name the failing place. ToValue and
 * FromValue are the way in.
 */
#pragma once

// The templates behind json_record.h: one encoder, one decoder and one
// emptiness test per kind of member, chosen at compile time. Include
// json_record.h, not this file.

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "base/status.h"
#include "base/time_text.h"

namespace tw::json {
namespace detail {

// Where in the document a value sits, as a chain from the value up to the
// top. Nodes live on the decoder's stack; the text is only built for errors.
struct Path {
  // The parent is a node in a caller's stack frame, so a Path may be passed down but not kept
  // after the call returns. Null marks the top level.
  const Path* parent = nullptr;
  std::string_view key;  // Used when !is_index.
  size_t index = 0;
  bool is_index = false;
};

// "servers[0].rcon_port"; empty for the top level.
std::string PathText(const Path* path);

// `json: cannot unmarshal string into field "x" of type integer`.
Status TypeError(const boost::json::value& got, std::string_view expected, const Path* path);
// A number that is not whole where an integer is expected.
Status NotIntegerError(const boost::json::value& got, const Path* path);
// A number outside the member's range.
Status RangeError(const boost::json::value& got, const Path* path);
// An error of a member's own reader (a time text, a custom type) in context.
Status FieldError(const Path* path, const Status& inner);

// Key comparison without regard to case (Unicode case folding).
bool KeyEqualFold(std::string_view a, std::string_view b);

template <typename T>
struct IsVector : std::false_type {};
template <typename V, typename A>
struct IsVector<std::vector<V, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename V>
struct IsOptional<std::optional<V>> : std::true_type {};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

template <typename T>
concept Record = requires {
  JsonFields(static_cast<const T*>(nullptr));
};

// All three functions are needed: a class with only a writer and a reader fails this test and is
// handled by the later branches.
template <typename T>
concept Custom = requires(const T& c, T& m, const boost::json::value& jv) {
  { ToJsonValue(c) } -> std::convertible_to<boost::json::value>;
  { FromJsonValue(jv, m) } -> std::same_as<Status>;
  { IsEmptyJsonValue(c) } -> std::convertible_to<bool>;
};

template <typename T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <typename T>
concept Vector = IsVector<T>::value;
template <typename T>
concept Optional = IsOptional<T>::value;
template <typename T>
concept StringMap = IsStringMap<T>::value;

// Depends on T so that the static_assert in a last branch fires only when an unsupported type is
// really used.
template <typename T>
inline constexpr bool kUnsupported = false;

// Declared ahead because the templates call one another in a circle: a list may hold records whose
// fields hold lists.
template <typename T>
boost::json::value Encode(const T& v);
template <typename T>
Status Decode(const boost::json::value& jv, T& out, const Path* path);
template <typename T>
bool IsEmpty(const T& v);

template <Record R>
auto FieldsOf() {
  // The null argument only picks the overload by its type, so a JsonFields must not read through
  // it.
  return JsonFields(static_cast<const R*>(nullptr));
}

template <typename R, typename M>
void EncodeField(const R& r, const Field<R, M>& f, boost::json::object& obj);
template <typename R, typename M>
void EncodeField(const R& r, const Embedded<R, M>& f, boost::json::object& obj);

template <Record R>
void EncodeFields(const R& r, boost::json::object& obj) {
  // The comma fold runs left to right and a Boost.JSON object keeps insertion order, which
  // together give the declared key order.
  std::apply([&](const auto&... f) { (EncodeField(r, f, obj), ...); }, FieldsOf<R>());
}

template <typename R, typename M>
void EncodeField(const R& r, const Field<R, M>& f, boost::json::object& obj) {
  const M& m = r.*f.member;
  if (f.omit_empty && IsEmpty(m)) return;
  // emplace leaves an existing key alone, so if an embedded record repeats a key of R, the one
  // listed first is written.
  obj.emplace(f.key, Encode(m));
}

template <typename R, typename M>
void EncodeField(const R& r, const Embedded<R, M>& f, boost::json::object& obj) {
  EncodeFields(r.*f.member, obj);
}

template <typename R, typename M>
bool FieldIsEmpty(const R& r, const Field<R, M>& f) {
  return IsEmpty(r.*f.member);
}
template <typename R, typename M>
bool FieldIsEmpty(const R& r, const Embedded<R, M>& f) {
  return IsEmpty(r.*f.member);
}

// Decodes `v` into the field of `out` that `key` names, looking at the field
// keys exactly or, with `fold`, without regard to case. Returns whether a
// field took the key; `st` holds the outcome of its decoding.
template <Record R>
bool DecodeKey(std::string_view key, const boost::json::value& v, R& out, const Path* path,
               bool fold, Status& st);

template <typename R, typename M>
bool DecodeFieldIf(std::string_view key, const boost::json::value& v, R& out, const Field<R, M>& f,
                   const Path* path, bool fold, Status& st) {
  if (fold ? !KeyEqualFold(key, f.key) : key != f.key) return false;
  Path here{path, f.key};
  st = Decode(v, out.*f.member, &here);
  return true;
}

template <typename R, typename M>
bool DecodeFieldIf(std::string_view key, const boost::json::value& v, R& out,
                   const Embedded<R, M>& f, const Path* path, bool fold, Status& st) {
  // Passes path on without a node of its own, so an error in an embedded field is reported as if
  // the field were the outer record's.
  return DecodeKey(key, v, out.*f.member, path, fold, st);
}

template <Record R>
bool DecodeKey(std::string_view key, const boost::json::value& v, R& out, const Path* path,
               bool fold, Status& st) {
  // The || fold stops at the first field that takes the key, even when decoding into it failed;
  // the failure travels in st, not in the return value.
  return std::apply(
      [&](const auto&... f) { return (DecodeFieldIf(key, v, out, f, path, fold, st) || ...); },
      FieldsOf<R>());
}

template <Record R>
Status DecodeRecord(const boost::json::value& jv, R& out, const Path* path) {
  const boost::json::object* obj = jv.if_object();
  if (obj == nullptr) return TypeError(jv, "object", path);
  // The first error ends the loop, so fields decoded before it keep their new values in out. If
  // "id" and "ID" both reach the field "id", the later one in the document wins.
  for (const auto& kv : *obj) {
    Status st;
    // The exact pass covers the whole table, embedded records included, before folding is tried:
    // with fields "ID" and "id", the key "id" reaches the second, though the first would match
    // under folding.
    if (!DecodeKey(kv.key(), kv.value(), out, path, false, st)) {
      // The result does not matter here: a key that no field takes leaves st OK and is skipped.
      DecodeKey(kv.key(), kv.value(), out, path, true, st);
    }
    if (!st.ok()) return st;
  }
  return Status();
}

template <Integer T>
Status DecodeInteger(const boost::json::value& jv, T& out, const Path* path) {
  // Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so both
  // are looked at. in_range compares true values: for a uint16_t member, -1 and 65536 are refused
  // and 65535 is taken.
  if (const int64_t* i = jv.if_int64()) {
    if (!std::in_range<T>(*i)) return RangeError(jv, path);
    out = static_cast<T>(*i);
    return Status();
  }
  if (const uint64_t* u = jv.if_uint64()) {
    if (!std::in_range<T>(*u)) return RangeError(jv, path);
    out = static_cast<T>(*u);
    return Status();
  }
  // A number written with a fraction or exponent is held as a double and refused even if its value
  // is whole, such as 3.0.
  if (jv.is_double()) return NotIntegerError(jv, path);
  return TypeError(jv, "integer", path);
}

template <std::floating_point T>
Status DecodeFloat(const boost::json::value& jv, T& out, const Path* path) {
  double d;
  if (const double* p = jv.if_double()) {
    d = *p;
  } else if (const int64_t* i = jv.if_int64()) {
    // Whole numbers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    d = static_cast<double>(*i);
  } else if (const uint64_t* u = jv.if_uint64()) {
    d = static_cast<double>(*u);
  } else {
    return TypeError(jv, "number", path);
  }
  // The limit is that of T: 1e300 fits a double member but is a range error for a float. The test
  // has to precede the cast, which is undefined for a value outside T's range.
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
    return RangeError(jv, path);
  }
  out = static_cast<T>(d);
  return Status();
}

template <typename T>
boost::json::value Encode(const T& v) {
  if constexpr (Custom<T>) {
    return ToJsonValue(v);
  } else if constexpr (std::same_as<T, bool>) {
    return boost::json::value(v);
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      return boost::json::value(static_cast<int64_t>(v));
    } else {
      return boost::json::value(static_cast<uint64_t>(v));
    }
  } else if constexpr (std::floating_point<T>) {
    return boost::json::value(static_cast<double>(v));
  } else if constexpr (std::same_as<T, std::string>) {
    return boost::json::value(boost::json::string_view(v.data(), v.size()));
  } else if constexpr (std::same_as<T, WallTime>) {
    std::string text = FormatRFC3339(v);
    return boost::json::value(boost::json::string_view(text.data(), text.size()));
  } else if constexpr (std::same_as<T, boost::json::value>) {
    return v;
  } else if constexpr (Optional<T>) {
    if (!v) return boost::json::value(nullptr);
    return Encode(*v);
  } else if constexpr (Vector<T>) {
    boost::json::array arr;
    arr.reserve(v.size());
    // Naming the element type matters for std::vector<bool>, whose iterator gives a proxy object:
    // bound to const bool&, it becomes a bool that Encode has a branch for.
    for (const typename T::value_type& e : v) arr.push_back(Encode(e));
    return arr;
  } else if constexpr (StringMap<T>) {
    boost::json::object obj;
    obj.reserve(v.size());
    for (const auto& [k, e] : v) obj.emplace(k, Encode(e));
    return obj;
  } else if constexpr (Record<T>) {
    boost::json::object obj;
    EncodeFields(v, obj);
    return obj;
  } else {
    static_assert(kUnsupported<T>, "no JSON coding for this type");
  }
}

template <typename T>
Status Decode(const boost::json::value& jv, T& out, const Path* path) {
  // Handled before the choice by type, so a Custom reader gets no null from here, and scalars and
  // records keep their values.
  if (jv.is_null()) {
    if constexpr (Vector<T> || StringMap<T>) {
      out.clear();
    } else if constexpr (Optional<T>) {
      out.reset();
    } else if constexpr (std::same_as<T, boost::json::value>) {
      out = nullptr;
    }
    return Status();
  }
  if constexpr (Custom<T>) {
    return FieldError(path, FromJsonValue(jv, out));
  } else if constexpr (std::same_as<T, bool>) {
    const bool* b = jv.if_bool();
    if (b == nullptr) return TypeError(jv, "bool", path);
    out = *b;
    return Status();
  } else if constexpr (Integer<T>) {
    return DecodeInteger(jv, out, path);
  } else if constexpr (std::floating_point<T>) {
    return DecodeFloat(jv, out, path);
  } else if constexpr (std::same_as<T, std::string>) {
    const boost::json::string* s = jv.if_string();
    if (s == nullptr) return TypeError(jv, "string", path);
    out.assign(s->data(), s->size());
    return Status();
  } else if constexpr (std::same_as<T, WallTime>) {
    const boost::json::string* s = jv.if_string();
    if (s == nullptr) return TypeError(jv, "time", path);
    auto t = ParseRFC3339(std::string_view(s->data(), s->size()));
    if (!t) return FieldError(path, t.error());
    out = *t;
    return Status();
  } else if constexpr (std::same_as<T, boost::json::value>) {
    out = jv;
    return Status();
  } else if constexpr (Optional<T>) {
    // A value already present is decoded in place, so members of a nested record whose keys are
    // absent survive. An absent one is filled only once decoding succeeds.
    if (out) return Decode(jv, *out, path);
    typename T::value_type v{};
    Status st = Decode(jv, v, path);
    if (st.ok()) out = std::move(v);
    return st;
  } else if constexpr (Vector<T>) {
    const boost::json::array* arr = jv.if_array();
    if (arr == nullptr) return TypeError(jv, "array", path);
    // Built aside and moved in at the end: the new list replaces the old one as a whole, and an
    // error in any element leaves out untouched.
    T list;
    list.reserve(arr->size());
    for (size_t i = 0; i < arr->size(); ++i) {
      Path here{path, {}, i, true};
      typename T::value_type e{};
      TW_RETURN_IF_ERROR(Decode((*arr)[i], e, &here));
      list.push_back(std::move(e));
    }
    out = std::move(list);
    return Status();
  } else if constexpr (StringMap<T>) {
    // Like Go, entries are added to those already present.
    const boost::json::object* obj = jv.if_object();
    if (obj == nullptr) return TypeError(jv, "object", path);
    for (const auto& kv : *obj) {
      Path here{path, kv.key()};
      // Each value starts fresh, so an existing key's value is replaced, not merged. Unlike a
      // list, the map changes as it goes: entries stored before a failing one stay.
      typename T::mapped_type e{};
      TW_RETURN_IF_ERROR(Decode(kv.value(), e, &here));
      out.insert_or_assign(std::string(kv.key()), std::move(e));
    }
    return Status();
  } else if constexpr (Record<T>) {
    return DecodeRecord(jv, out, path);
  } else {
    static_assert(kUnsupported<T>, "no JSON coding for this type");
  }
}

template <typename T>
bool IsEmpty(const T& v) {
  if constexpr (Custom<T>) {
    return IsEmptyJsonValue(v);
  } else if constexpr (std::same_as<T, bool>) {
    return !v;
  } else if constexpr (Integer<T> || std::floating_point<T>) {
    // Negative zero equals 0 and counts as empty; NaN does not.
    return v == 0;
  } else if constexpr (std::same_as<T, std::string> || Vector<T> || StringMap<T>) {
    return v.empty();
  } else if constexpr (std::same_as<T, WallTime>) {
    return v == WallTime();
  } else if constexpr (std::same_as<T, boost::json::value>) {
    // Only null is empty here; an Opt field still writes an empty text, array or object held as
    // raw JSON.
    return v.is_null();
  } else if constexpr (Optional<T>) {
    // Presence decides, not content: an Opt field of std::optional<int> holding 0 is written.
    return !v.has_value();
  } else if constexpr (Record<T>) {
    // Looks at Req fields as well as Opt ones, and stops at the first that is not empty.
    return std::apply([&](const auto&... f) { return (FieldIsEmpty(v, f) && ...); }, FieldsOf<T>());
  } else {
    static_assert(kUnsupported<T>, "no JSON coding for this type");
  }
}

}  // namespace detail

template <typename T>
boost::json::value ToValue(const T& v) {
  return detail::Encode(v);
}

template <typename T>
Status FromValue(const boost::json::value& jv, T& out) {
  return detail::Decode(jv, out, nullptr);
}

}  // namespace tw::json
