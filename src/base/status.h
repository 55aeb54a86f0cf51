#pragma once

// Errors as values. A Status is either ok or an error carrying the exact text
// meant for people ("server a needs a host") and a code that lets callers
// recognise a distinguished error by value (a missing file, a timed-out read,
// the RCON wrong-password refusal) without looking at the text. Wrapping puts
// context in front ("PATH: message") and keeps the inner code, the way "%w"
// does in Go's message formats, which Tidewatch's follow.
//
// Result<T> holds either a value or a failed Status. Result<T, E> holds a
// value or an error of another type E (the web layer's Answer, for a value
// read from a request: AnswerOr in web/answer.h).
//
// TW_RETURN_IF_ERROR and TW_ASSIGN_OR_RETURN (below) pass an error on to the
// caller in one line.
//
// All of them are plain values: copy them freely, from any thread.

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace tw {

class [[nodiscard]] Status {
 public:
  enum class Code {
    kOk,
    kError,          // Any failure without a code of its own.
    kNotFound,       // A file or record that does not exist.
    kTimeout,        // A deadline passed.
    kClosed,         // The peer closed the connection.
    kCancelled,      // A stop was requested.
    kWrongPassword,  // The RCON server refused the password.
    kNotSaved,       // A change is in force in memory but its file could not be written.
  };

  Status() = default;  // ok
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // The text of the error; empty for ok.
  const std::string& message() const { return message_; }

  bool IsNotFound() const { return code_ == Code::kNotFound; }
  bool IsTimeout() const { return code_ == Code::kTimeout; }
  bool IsClosed() const { return code_ == Code::kClosed; }
  bool IsCancelled() const { return code_ == Code::kCancelled; }
  bool IsWrongPassword() const { return code_ == Code::kWrongPassword; }
  bool IsNotSaved() const { return code_ == Code::kNotSaved; }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  Code code_ = Code::kOk;
  std::string message_;
};

// A failure with the given text and no code of its own.
inline Status Error(std::string message) {
  return Status(Status::Code::kError, std::move(message));
}

// A failure whose text is formatted by {fmt}.
template <typename... Args>
Status Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error(fmt::format(format, std::forward<Args>(args)...));
}

// "context: inner message", keeping the inner code. Wrapping ok gives ok.
inline Status Wrap(std::string_view context, const Status& inner) {
  if (inner.ok()) return inner;
  return Status(inner.code(), std::string(context) + ": " + inner.message());
}

template <typename T, typename E = Status>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a Result's value and error need different types");

 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {   // NOLINT: implicit by design
    if constexpr (kStatusError) assert(!std::get<1>(v_).ok());
  }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error. A Status error is ok when a value is held, and the reference
  // lives as long as the Result; an error of another type exists only when
  // !ok().
  const E& error() const& {
    if constexpr (kStatusError) {
      static const Status kOk;
      if (ok()) return kOk;
    }
    return std::get<1>(v_);
  }
  // The error, moved out of a Result that is done with.
  E error() && {
    if constexpr (kStatusError) {
      if (ok()) return Status();
    }
    return std::get<1>(std::move(v_));
  }

 private:
  static constexpr bool kStatusError = std::is_same_v<E, Status>;

  std::variant<T, E> v_;
};

namespace status_internal {

// The error of a failed Status or Result, for the macros below: copied from
// an lvalue, moved from a temporary.
inline const Status& ErrorOf(const Status& st) { return st; }
inline Status&& ErrorOf(Status&& st) { return std::move(st); }
template <typename T, typename E>
const E& ErrorOf(const Result<T, E>& r) {
  return r.error();
}
template <typename T, typename E>
E ErrorOf(Result<T, E>&& r) {
  return std::move(r).error();
}

}  // namespace status_internal

#define TW_STATUS_CONCAT_INNER(a, b) a##b
#define TW_STATUS_CONCAT(a, b) TW_STATUS_CONCAT_INNER(a, b)

// Evaluates the expression, a Status or a Result, once; when it failed,
// returns its error from the enclosing function, which returns a Status, a
// Result, or whatever the error converts to:
//
//   TW_RETURN_IF_ERROR(MakeDirs(dir));
#define TW_RETURN_IF_ERROR(...)                                           \
  do {                                                                    \
    auto&& TW_STATUS_CONCAT(tw_status_, __LINE__) = (__VA_ARGS__);        \
    if (!TW_STATUS_CONCAT(tw_status_, __LINE__).ok()) {                   \
      return ::tw::status_internal::ErrorOf(                              \
          std::forward<decltype(TW_STATUS_CONCAT(tw_status_, __LINE__))>( \
              TW_STATUS_CONCAT(tw_status_, __LINE__)));                   \
    }                                                                     \
  } while (false)

// Evaluates the expression, a Result, once; when it failed, returns its error
// from the enclosing function (as TW_RETURN_IF_ERROR does), otherwise moves
// its value into `lhs`, a declaration or a name to assign:
//
//   TW_ASSIGN_OR_RETURN(std::string text, ReadFile(path));
//
// It is several statements in the enclosing scope: give it a line of its own,
// never the body of an if without braces, and at most one per line.
#define TW_ASSIGN_OR_RETURN(lhs, ...) \
  TW_ASSIGN_OR_RETURN_IMPL(TW_STATUS_CONCAT(tw_result_, __LINE__), lhs, __VA_ARGS__)
#define TW_ASSIGN_OR_RETURN_IMPL(result, lhs, ...)                            \
  auto result = (__VA_ARGS__);                                                \
  if (!result.ok()) return ::tw::status_internal::ErrorOf(std::move(result)); \
  lhs = std::move(result).value()

}  // namespace tw
