#include "shell/rpc_table.h"

#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ferrywise::shell {
namespace {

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
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
  }
};

template <>
struct ArgumentReader<int> {
  static constexpr const char* kTypeName = "целое число";
  static std::optional<int> read(const Json& j) {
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

template <class T>
Json toAnswerValue(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json resultAnswer(Json value) {
  Json answer = Json::object();
  answer["result"] = std::move(value);
  return answer;
}

template <class T>
Json toAnswer(const Result<T>& result) {
  if (!result) return errorAnswer(result.error().message());
  return resultAnswer(toAnswerValue(result.value()));
}

inline Json toAnswer(const Status& status) {
  return status ? errorAnswer(status->message()) : resultAnswer(nullptr);
}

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

template <class R, class... Args>
std::function<Json(const Json&)> bind(app::App& app, R (app::App::*method)(Args...)) {
  return [&app, method](const Json& arguments) -> Json {
    constexpr size_t expected = sizeof...(Args);
    if (!arguments.is_array()) return errorAnswer("аргументы вызова должны быть массивом JSON");
    if (arguments.size() != expected) {
      return errorAnswer("неверное число аргументов: ожидается " + std::to_string(expected) + ", получено " +
                         std::to_string(arguments.size()));
    }
    std::tuple<std::optional<std::decay_t<Args>>...> values;
    if (auto failure = readArguments(arguments, values, std::index_sequence_for<Args...>{})) return *failure;
    return std::apply(
        [&](auto&... slot) {
          if constexpr (std::is_void_v<R>) {
            (app.*method)(*slot...);
            return resultAnswer(nullptr);
          } else {
            return toAnswer((app.*method)(*slot...));
          }
        },
        values);
  };
}

}  // namespace

Json errorAnswer(std::string_view message) {
  Json answer = Json::object();
  answer["error"] = message;
  return answer;
}

RpcTable::RpcTable(app::App& app) {
  using app::App;
  handlers_.emplace("AutoDetectWindowsOld", bind(app, &App::AutoDetectWindowsOld));
  handlers_.emplace("OpenWinbakDialog", bind(app, &App::OpenWinbakDialog));
  handlers_.emplace("SaveWinbakDialog", bind(app, &App::SaveWinbakDialog));
  handlers_.emplace("GetCurrentUserPath", bind(app, &App::GetCurrentUserPath));
  handlers_.emplace("GetAvailableDrives", bind(app, &App::GetAvailableDrives));
  handlers_.emplace("BrowseCustomFolder", bind(app, &App::BrowseCustomFolder));
  handlers_.emplace("BrowseFolderDialog", bind(app, &App::BrowseFolderDialog));
}

std::optional<Json> RpcTable::call(std::string_view operation, const Json& arguments) const {
  auto it = handlers_.find(operation);
  if (it == handlers_.end()) return std::nullopt;
  try {
    return it->second(arguments);
  } catch (const std::exception& e) {
    return errorAnswer(std::string("внутренняя ошибка: ") + e.what());
  }
}

}  // namespace ferrywise::shell
