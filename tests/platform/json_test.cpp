#include "platform/json.h"

#include <gtest/gtest.h>

namespace ferrywise {
namespace {

TEST(JsonNesting, CountsArraysAndObjectsOutsideStrings) {
  struct Case {
    std::string text;
    size_t limit;
    bool within;
  };
  const Case cases[] = {
      {"[]", 1, true},
      {"[[]]", 1, false},
      {"[[]]", 2, true},
      {R"({"a":{"b":[1]}})", 3, true},
      {R"({"a":{"b":[1]}})", 2, false},
      {"[[],[],[]]", 2, true},
      {R"(["[[[[{{{{"])", 1, true},
      {R"(["\"[[[["])", 1, true},
      {R"(["\\",[[]]])", 2, false},
      {"]]]][[", 2, true},
      {"", 0, true},
      {"42", 0, true},
      {std::string(100000, '['), 32, false},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  Json value = {{"name", std::string("a\xff" "b")}};
  EXPECT_EQ(toJsonText(value), "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}

}  // namespace
}  // namespace ferrywise
