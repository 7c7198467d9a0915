// Errors are values: an operation returns its value or one line of text,
// with the kind of failure for callers that act on it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sorrelvane {

// What went wrong, as far as a caller may do something different about it.
// The message says the rest.
enum class ErrorKind {
  Other,
  Timeout,      // no answer, or no whole answer, in the time allowed
  TooLarge,     // more than the size allowed
  Unavailable,  // nobody at the other end: no instance running, no server reached
  NotFound,     // no such file
  Io,           // the system refused a read, a write or an open
  // The speech model: it could not be fetched (no network, an HTTP error, a
  // body that is not the pinned one), or its file is there but cannot be loaded.
  ModelNotDownloaded,
  ModelDamaged,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Other;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::Other) {
  return Error{std::move(message), kind};
}

// "whisper init: " + inner message, the way callers name the step that
// failed; the kind stays the inner one's.
inline Error with_prefix(std::string_view prefix, const Error& inner) {
  return Error{std::string(prefix) + inner.message, inner.kind};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};

}  // namespace sorrelvane
