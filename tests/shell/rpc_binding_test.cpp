/*
 * Checks how bindOperation turns a member function into a callable that takes a JSON array and
 * answers with an object holding either "result" or "error". Target supplies methods with
 * different argument and return types and notes calls in a list, which shows whether a refused
 * request got as far as the method.
 */
#include "shell/rpc_binding.h"

#include <gtest/gtest.h>

namespace ferrywise::shell {
namespace {

struct Target {
  std::vector<std::string> calls;

  Result<std::string> Describe(std::string ip, int port, std::vector<std::string> paths, bool report) {
    calls.push_back("Describe");
    std::string text = ip + ":" + std::to_string(port) + " " + std::to_string(paths.size()) + (report ? " report" : "");
    return text;
  }
  Status Check(std::string path) {
    calls.push_back("Check");
    // A Status holds an error or nothing: the error text becomes "error", and nullopt becomes a
    // null result, the same answer a void method gives.
    if (path.empty()) return Error("путь не задан");
    return std::nullopt;
  }
  void Cancel() { calls.push_back("Cancel"); }
  // An empty optional is a success without a value, so it is answered with a null result and not
  // with an error.
  Result<std::optional<int>> Maybe(bool present) {
    if (present) return std::optional<int>(7);
    return std::optional<int>();
  }
};

TEST(RpcBinding, ConvertsArgumentsAndAnswers) {
  Target target;
  auto describe = bindOperation(target, &Target::Describe);
  EXPECT_EQ(describe(Json::parse(R"(["10.0.0.2", 8990, ["a", "b"], true])")).dump(),
            R"({"result":"10.0.0.2:8990 2 report"})");
  EXPECT_EQ(bindOperation(target, &Target::Check)(Json::parse(R"([""])")).dump(), R"({"error":"путь не задан"})");
  EXPECT_EQ(bindOperation(target, &Target::Check)(Json::parse(R"(["C:\\x"])")).dump(), R"({"result":null})");
  EXPECT_EQ(bindOperation(target, &Target::Cancel)(Json::array()).dump(), R"({"result":null})");
  EXPECT_EQ(bindOperation(target, &Target::Maybe)(Json::parse("[true]")).dump(), R"({"result":7})");
  EXPECT_EQ(bindOperation(target, &Target::Maybe)(Json::parse("[false]")).dump(), R"({"result":null})");
}

TEST(RpcBinding, WrongTypesAreRefusedBeforeTheCall) {
  Target target;
  auto describe = bindOperation(target, &Target::Describe);
  // Values are not converted to fit: "8990" stays a string and 8990.5 is not rounded. 4294967296
  // is 2^32, which would turn into 0 if it were cut to 32 bits. Messages count arguments from 1.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1, 8990, [], true])", "аргумент 1 должен быть: строка"},
      {R"(["ip", "8990", [], true])", "аргумент 2 должен быть: целое число"},
      {R"(["ip", 8990.5, [], true])", "аргумент 2 должен быть: целое число"},
      {R"(["ip", 4294967296, [], true])", "аргумент 2 должен быть: целое число"},
      {R"(["ip", -4294967296, [], true])", "аргумент 2 должен быть: целое число"},
      {R"(["ip", 8990, ["a", 1], true])", "аргумент 3 должен быть: список строк"},
      {R"(["ip", 8990, "a", true])", "аргумент 3 должен быть: список строк"},
      {R"(["ip", 8990, [], 1])", "аргумент 4 должен быть: логическое значение"},
      {R"(["ip", 8990, [], null])", "аргумент 4 должен быть: логическое значение"},
      {R"(["ip", 8990, []])", "неверное число аргументов: ожидается 4, получено 3"},
      {R"({"ip": "x"})", "аргументы вызова должны быть массивом JSON"},
  };
  for (const auto& [arguments, message] : cases) {
    EXPECT_EQ(describe(Json::parse(arguments))["error"], message) << arguments;
  }
  // This has to come before the valid call below, which adds its own entry to the list.
  EXPECT_TRUE(target.calls.empty());
  // A negative port passes because the binding checks the type and not the meaning.
  EXPECT_EQ(describe(Json::parse(R"(["ip", -1, [], false])"))["result"], "ip:-1 0");
}

}  // namespace
}  // namespace ferrywise::shell
