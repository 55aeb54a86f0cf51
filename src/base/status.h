#pragma once

// Errors as values. A Status is either ok or an error carrying the exact text
// meant for people ("server a needs a host") and a code that lets callers
// recognise a distinguished error by value (a missing file, a timed-out read,
// the RCON wrong-password refusal) without looking at the text. Wrapping puts
// context in front ("PATH: message") and keeps the inner code, the way "%w"
// does in Go's message formats, which Tidewatch's follow.
//
// Result<T> holds either a value or a failed Status.
//
// Both are plain values: copy them freely, from any thread.

#include <cassert>
#include <string>
#include <string_view>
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
inline Status Error(std::string message) { return Status(Status::Code::kError, std::move(message)); }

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

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status error) : v_(std::move(error)) {  // NOLINT: implicit by design
    assert(!std::get<Status>(v_).ok());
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

  // The error; ok when a value is held. The reference lives as long as the
  // Result.
  const Status& error() const {
    static const Status kOk;
    return ok() ? kOk : std::get<1>(v_);
  }

 private:
  std::variant<T, Status> v_;
};

}  // namespace tw
