// Errors are values: a Russian message, optionally wrapping the error that caused it.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ferrywise {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // `format` may hold "%w", which stands for the cause's message; the cause stays reachable.
  static Error wrap(std::string_view format, const Error& cause);

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Replaces "%s", "%d" and "%v" in order with the given texts; "%w" and "%%" are left for Error::wrap.
std::string formatText(std::string_view format, std::initializer_list<std::string_view> args);

// Success is an empty optional.
using Status = std::optional<Error>;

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
