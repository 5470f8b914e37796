// Errors are values: a Russian message, a kind the caller can branch on, optionally the error that caused it.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ferrywise {

// What went wrong, as far as a caller needs to decide what to do next; set where the system reported it.
// Mismatch: data read back after writing (or checked against its archive's check values) differs from what was
// meant to be there.
enum class ErrorKind { Other, NotFound, AccessDenied, AlreadyExists, NoSpace, Cancelled, WrongPassword, Mismatch };

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other, int systemCode = 0)
      : message_(std::move(message)), kind_(kind), systemCode_(systemCode) {}

  // The message is `format` with "%s", "%d", "%v" replaced in order by `args`, "%w" by the cause's message
  // and "%%" by a percent sign; arguments are taken verbatim. The result keeps the cause's kind and code.
  static Error wrap(std::string_view format, std::initializer_list<std::string_view> args, const Error& cause);
  static Error wrap(std::string_view format, const Error& cause) { return wrap(format, {}, cause); }

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The system's own error number (errno, or GetLastError on Windows); 0 when none.
  int systemCode() const { return systemCode_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  ErrorKind kind_;
  int systemCode_;
  std::shared_ptr<const Error> cause_;
};

// Replaces "%s", "%d" and "%v" in order with the given texts and "%%" with "%"; arguments are taken
// verbatim. A verb without an argument left, and "%w", stay as they are.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> args);

// Success is an empty optional.
using Status = std::optional<Error>;

// An item that an operation left out or could not finish: the name the user knows it by, and why.
struct SkippedItem {
  std::string name;
  Error reason;
};

template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace ferrywise
