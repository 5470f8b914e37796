#include "platform/unicode_case.h"

#include <gtest/gtest.h>

namespace ferrywise::platform {
namespace {

TEST(UnicodeCase, LowerCaseCoversCyrillicAndKeepsBadBytes) {
  EXPECT_EQ(toLowerText("Windows.OLD"), "windows.old");
  EXPECT_EQ(toLowerText("Мои ДОКУМЕНТЫ"), "мои документы");
  // The literal is split because \xffB would be read as one longer hex escape.
  EXPECT_EQ(toLowerText(std::string("A\xff" "B")), std::string("a\xff" "b"));
}

TEST(UnicodeCase, EqualFoldAndPrefix) {
  EXPECT_TRUE(equalFold("ÄBC", "äbc"));
  EXPECT_TRUE(equalFold("Рабочий стол", "РАБОЧИЙ СТОЛ"));
  EXPECT_FALSE(equalFold("abc", "abcd"));
  EXPECT_FALSE(equalFold(std::string("a\xff"), std::string("a\xfe")));
  EXPECT_TRUE(hasPrefixFold("Windows.old.000", "windows.old"));
  EXPECT_FALSE(hasPrefixFold("Windows", "windows.old"));
  // The matched length is the text's own: the Kelvin sign is three bytes, the "k" it matches one.
  EXPECT_EQ(prefixLengthFold("\u212Aelvin\\x", "kelvin"), 8u);
  EXPECT_EQ(prefixLengthFold("C:\\USERS\\Анна\\x", "c:\\users\\АННА"), 17u);
  EXPECT_EQ(prefixLengthFold("C:\\Users", "C:\\Users\\A"), std::string_view::npos);
}

}  // namespace
}  // namespace ferrywise::platform
