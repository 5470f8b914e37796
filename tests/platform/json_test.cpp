/*
 * Covers two guards around JSON text: a scan that judges nesting depth and value count against
 * limits, and a writer that has to survive strings which are not UTF-8.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace ferrywise {
namespace {

TEST(JsonBounds, CountsNestingAndValuesOutsideStrings) {
  using B = JsonBounds;
  struct Case {
    std::string text;
    size_t depth;
    size_t values;
    B expected;
  };
  // Limits are inclusive: `[[]]` passes at depth 2 and fails at depth 1. An escaped quote keeps a
  // string open, but a quote after an escaped backslash closes it, so the brackets that follow
  // count again.
  const Case cases[] = {
      {"[]", 1, 1, B::Within},
      {"[[]]", 1, 9, B::TooDeep},
      {"[[]]", 2, 9, B::Within},
      {R"({"a":{"b":[1]}})", 3, 9, B::Within},
      {R"({"a":{"b":[1]}})", 2, 9, B::TooDeep},
      {"[[],[],[]]", 2, 9, B::Within},
      {R"(["[[[[{{{{"])", 1, 9, B::Within},
      {R"(["\"[[[["])", 1, 9, B::Within},
      {R"(["\\",[[]]])", 2, 9, B::TooDeep},
      {"]]]][[", 2, 9, B::Within},
      {"", 0, 0, B::Within},
      {"42", 0, 1, B::Within},
      {std::string(100000, '['), 32, 1000000, B::TooDeep},
      // Values: the array, 1, 2, "x", true, the object, "k" and null make eight.
      {R"([1, 2,"x" , true,{"k": null}])", 1, 8, B::TooDeep},
      {R"([1, 2,"x" , true,{"k": null}])", 2, 8, B::Within},
      {R"([1, 2,"x" , true,{"k": null}])", 2, 7, B::TooManyValues},
      {R"(["a,b,c,d,e"])", 1, 2, B::Within},
      {"[-1.5e3,0]", 1, 3, B::Within},
      {"[-1.5e3,0]", 1, 2, B::TooManyValues},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkJsonBounds(c.text, c.depth, c.values), c.expected) << c.text.substr(0, 40);
  }
}

TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  // The literal is split because `b` is a hex digit and would otherwise be read into the escape.
  Json value = {{"name", std::string("a\xff" "b")}};
  EXPECT_EQ(toJsonText(value), "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}

}  // namespace
}  // namespace ferrywise
