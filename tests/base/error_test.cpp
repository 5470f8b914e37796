/*
 * Checks how error text is put together from a format and its arguments, and what a wrapping error
 * keeps of the one inside it. Text put in for a placeholder is not scanned again, and kind, system
 * code and cause chain pass outward through the wraps.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace ferrywise {
namespace {

TEST(ErrorFormat, ArgumentsAndCausesAreTakenVerbatim) {
  const Error cause("нет доступа", ErrorKind::AccessDenied, 13);
  struct Case {
    const char* format;
    std::initializer_list<std::string_view> args;
    const char* expected;
  };
  // For example, "C:\\%s%d%%" comes out unchanged, since only the format's own "%%" shrinks to one
  // sign. A lone "%" at the end stays as it is.
  const Case wrapped[] = {
      {"ошибка чтения %s: %w", {"C:\\100%w"}, "ошибка чтения C:\\100%w: нет доступа"},
      {"ошибка чтения %s: %w", {"C:\\%s%d%%"}, "ошибка чтения C:\\%s%d%%: нет доступа"},
      {"%s%% готово: %w", {"50"}, "50% готово: нет доступа"},
      {"%w, и снова %w", {}, "нет доступа, и снова нет доступа"},
      {"без причины", {}, "без причины"},
      {"в конце %", {}, "в конце %"},
  };
  for (const auto& c : wrapped) {
    Error error = Error::wrap(c.format, c.args, cause);
    EXPECT_EQ(error.message(), c.expected) << c.format;
  }

  // With no cause at hand "%w" stays literal, and so does a "%s" with no argument left: "%s и %s"
  // with only "a" gives "a и %s".
  const Case plain[] = {
      {"100%% готово", {}, "100% готово"},
      {"%s и %s", {"a"}, "a и %s"},
      {"%s: %w", {"%w"}, "%w: %w"},
      {"%d файлов, %v", {"3", "%%"}, "3 файлов, %%"},
  };
  for (const auto& c : plain) EXPECT_EQ(formatText(c.format, c.args), c.expected) << c.format;

  EXPECT_EQ(Error::wrap("внешняя: %w", Error("%s и %w")).message(), "внешняя: %s и %w")
      << "the cause's text is not read as a format";
}

TEST(ErrorKinds, WrappingKeepsTheKindCodeAndCause) {
  Error root("C:\\x: не удается найти указанный файл или папку", ErrorKind::NotFound, 2);
  Error outer = Error::wrap("ошибка копирования %s: %w", {"x"}, Error::wrap("шаг: %w", root));
  EXPECT_EQ(outer.kind(), ErrorKind::NotFound);
  EXPECT_EQ(outer.systemCode(), 2);
  ASSERT_NE(outer.cause(), nullptr);
  ASSERT_NE(outer.cause()->cause(), nullptr);
  EXPECT_EQ(outer.cause()->cause()->message(), root.message());

  Error plain("что-то пошло не так");
  EXPECT_EQ(plain.kind(), ErrorKind::Other);
  EXPECT_EQ(plain.systemCode(), 0);
  EXPECT_EQ(plain.cause(), nullptr);
}

}  // namespace
}  // namespace ferrywise
