// Binding of C++ member functions to calls with positional JSON arguments.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/json.h"
#include "scanner/model.h"

namespace ferrywise::shell {

using RpcHandler = std::function<Json(const Json& arguments)>;

// {"error": message}
inline Json errorAnswer(std::string_view message) {
  Json answer = Json::object();
  answer["error"] = message;
  return answer;
}

namespace detail {


// Argument conversion: only the exact JSON type is accepted, so a caller's mistake is reported, not guessed at.
template <class T>
struct ArgumentReader;

template <>
struct ArgumentReader<std::string> {
  static constexpr const char* kTypeName = "строка";
  static std::optional<std::string> read(const Json& j) {
    if (!j.is_string()) return std::nullopt;
    return j.get<std::string>();
  }
};

template <>
struct ArgumentReader<bool> {
  static constexpr const char* kTypeName = "логическое значение";
  static std::optional<bool> read(const Json& j) {
    // No truth conversion: 0, 1 and "true" are refused.
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
  }
};

template <>
struct ArgumentReader<int> {
  static constexpr const char* kTypeName = "целое число";
  static std::optional<int> read(const Json& j) {
    // Unsigned values go first because is_number_integer() is true for them too:
    // 18446744073709551615 read as int64_t would turn into -1 and pass the range check. 2147483648
    // is refused here as one above the largest int, and 3.0 fails both tests because it is stored
    // as a floating-point number.
    if (j.is_number_unsigned()) {
      auto v = j.get<uint64_t>();
      if (v > static_cast<uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(v);
    }
    if (!j.is_number_integer()) return std::nullopt;
    auto v = j.get<int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(v);
  }
};

template <>
struct ArgumentReader<std::vector<std::string>> {
  static constexpr const char* kTypeName = "список строк";
  static std::optional<std::vector<std::string>> read(const Json& j) {
    if (!j.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(j.size());
    for (const auto& item : j) {
      // One element of another type rejects the whole list; an empty array is valid and gives an
      // empty list.
      if (!item.is_string()) return std::nullopt;
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

template <class T>
Json toAnswerValue(const T& value) {
  return Json(value);
}

// An empty optional is a successful answer, {"result": null}, and so stays distinct from an error.
template <class T>
Json toAnswerValue(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

inline Json resultAnswer(Json value) {
  Json answer = Json::object();
  answer["result"] = std::move(value);
  return answer;
}

template <class T>
Json toAnswer(const Result<T>& result) {
  if (!result) return errorAnswer(result.error().message());
  return resultAnswer(toAnswerValue(result.value()));
}

// Status works the other way round from Result: a value in it is the error, and an empty one means
// success.
inline Json toAnswer(const Status& status) {
  return status ? errorAnswer(status->message()) : resultAnswer(nullptr);
}

// Fills the slots from left to right and returns the answer for the first argument that does not
// fit, or none when all do. The fold still visits the later slots, but they return at once and
// stay empty. Messages count from 1: ["a", 5] for two strings reports argument 2. The caller must
// have checked the array's size, since the elements are read by index without a test.
template <class... Args, size_t... I>
std::optional<Json> readArguments(const Json& arguments, std::tuple<std::optional<Args>...>& values,
                                  std::index_sequence<I...>) {
  std::optional<Json> failure;
  auto readOne = [&](auto index, auto& slot) {
    if (failure) return;
    using T = typename std::decay_t<decltype(slot)>::value_type;
    slot = ArgumentReader<T>::read(arguments[index]);
    if (!slot) {
      failure = errorAnswer("аргумент " + std::to_string(index + 1) + " должен быть: " + ArgumentReader<T>::kTypeName);
    }
  };
  (readOne(I, std::get<I>(values)), ...);
  (void)readOne;  // unused when the operation takes no arguments
  return failure;
}

}  // namespace detail

// A handler that checks the arguments' number and JSON types, calls `method` on `target` and turns its
// result, error or absence of result into the answer object.
template <class Target, class R, class... Args>
RpcHandler bindOperation(Target& target, R (Target::*method)(Args...)) {
  using namespace detail;
  // The handler keeps a reference to the target, which must outlive it.
  return [&target, method](const Json& arguments) -> Json {
    constexpr size_t expected = sizeof...(Args);
    if (!arguments.is_array()) return errorAnswer("аргументы вызова должны быть массивом JSON");
    if (arguments.size() != expected) {
      return errorAnswer("неверное число аргументов: ожидается " + std::to_string(expected) + ", получено " +
                         std::to_string(arguments.size()));
    }
    // Decayed types give each argument storage of its own: a const std::string& parameter gets a
    // std::string here, which lives until the method has returned, so the reference stays valid
    // during the call.
    std::tuple<std::optional<std::decay_t<Args>>...> values;
    if (auto failure = readArguments(arguments, values, std::index_sequence_for<Args...>{})) return *failure;
    // The slots can be dereferenced because readArguments() reported no failure. A void method has
    // nothing to convert and answers with a null result. Exceptions are not caught here but pass
    // on to the caller.
    return std::apply(
        [&](auto&... slot) {
          if constexpr (std::is_void_v<R>) {
            (target.*method)(*slot...);
            return resultAnswer(nullptr);
          } else {
            return toAnswer((target.*method)(*slot...));
          }
        },
        values);
  };
}


}  // namespace ferrywise::shell
