#include "platform/win_path.h"

#include <gtest/gtest.h>

namespace ferrywise::platform {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(WinPath, CleanFoldsSeparatorsDotsAndRoots) {
  const TextCase cases[] = {
      {"", "."},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"c:/", "c:\\"},
      {"C:\\Users\\", "C:\\Users"},
      {"C:\\\\Users\\\\\\Bob", "C:\\Users\\Bob"},
      {"C:/Users/Bob/", "C:\\Users\\Bob"},
      {"C:\\Users\\.\\Bob\\.", "C:\\Users\\Bob"},
      {"C:\\Users\\..\\..\\..\\Data", "C:\\Data"},
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"a\\..\\..\\b", "..\\b"},
      {"..\\a\\", "..\\a"},
      {".\\", "."},
      {"\\Users\\Bob\\", "\\Users\\Bob"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"//server/share/dir/../x", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"C:\\Data.\\x", "C:\\Data.\\x"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.input), c.expected) << c.input;
}

TEST(WinPath, ParentBaseAndVolume) {
  struct Case {
    std::string path, parent, base, volume;
  };
  const Case cases[] = {
      {"C:\\Users\\Bob", "C:\\Users", "Bob", "C:"},
      {"C:\\Users\\Bob\\", "C:\\Users\\Bob", "Bob", "C:"},
      {"C:\\Users", "C:\\", "Users", "C:"},
      {"C:\\", "C:\\", "\\", "C:"},
      {"Bob", ".", "Bob", ""},
      {"", ".", ".", ""},
      {"\\\\server\\share\\dir", "\\\\server\\share\\", "dir", "\\\\server\\share"},
      {"\\\\server\\share", "\\\\server\\share", "\\", "\\\\server\\share"},
      {"D:/Windows.old/Users", "D:\\Windows.old", "Users", "D:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentPath(c.path), c.parent) << c.path;
    EXPECT_EQ(baseName(c.path), c.base) << c.path;
    EXPECT_EQ(volumeName(c.path), c.volume) << c.path;
  }
}

TEST(WinPath, AbsoluteTest) {
  EXPECT_TRUE(isAbsolutePath("C:\\"));
  EXPECT_TRUE(isAbsolutePath("c:/x"));
  EXPECT_TRUE(isAbsolutePath("\\\\server\\share\\x"));
  EXPECT_TRUE(isAbsolutePath("\\\\?\\C:\\x"));
  EXPECT_FALSE(isAbsolutePath("C:"));
  EXPECT_FALSE(isAbsolutePath("C:x"));
  EXPECT_FALSE(isAbsolutePath("\\x"));
  EXPECT_FALSE(isAbsolutePath("x\\y"));
  EXPECT_FALSE(isAbsolutePath(""));
}

TEST(WinPath, JoinCleansAndKeepsRoots) {
  EXPECT_EQ(joinPath("C:\\", "Users"), "C:\\Users");
  EXPECT_EQ(joinPath("C:\\Data\\", "x"), "C:\\Data\\x");
  EXPECT_EQ(joinPath("C:\\Data", "..\\x"), "C:\\x");
  EXPECT_EQ(joinPath("C:", "x"), "C:x");
  EXPECT_EQ(joinPath("", "x"), "x");
  EXPECT_EQ(joinPath("C:\\a", ""), "C:\\a");
  EXPECT_EQ(joinPath("\\", "\\server\\share"), "\\server\\share");
  EXPECT_EQ(joinPath("C:\\Users", "Bob", "Documents"), "C:\\Users\\Bob\\Documents");
}

TEST(WinPath, RelativeComparesCaseBlind) {
  struct Case {
    std::string base, target, expected;
  };
  const Case cases[] = {
      {"C:\\Users\\u", "C:\\Users\\u\\Documents\\A", "Documents\\A"},
      {"C:\\Users\\U", "c:\\users\\u\\Documents", "Documents"},
      {"C:\\Users\\u", "C:\\Users\\u", "."},
      {"C:\\Users\\u\\", "C:\\Users\\u\\x", "x"},
      {"C:\\Users\\u", "C:\\Users\\v\\x", "..\\v\\x"},
      {"C:\\a\\b\\c", "C:\\a", "..\\.."},
      {"C:\\", "C:\\x\\y", "x\\y"},
  };
  for (const auto& c : cases) {
    auto rel = relativePath(c.base, c.target);
    ASSERT_TRUE(rel) << c.base << " " << c.target;
    EXPECT_EQ(*rel, c.expected) << c.base << " " << c.target;
  }
  EXPECT_FALSE(relativePath("C:\\a", "D:\\a"));
  EXPECT_FALSE(relativePath("C:\\a", "b"));
  EXPECT_FALSE(relativePath("..\\a", "b"));
}

TEST(WinPath, PrepareAddsLongPrefixBeyond240Bytes) {
  const std::string cwd = "C:\\Work";
  std::string at240 = "C:\\" + std::string(237, 'a');
  std::string at241 = "C:\\" + std::string(238, 'a');
  // Cyrillic letters take two bytes each: 119 of them make 241 bytes in all.
  std::string cyrillic = "C:\\";
  for (int i = 0; i < 119; ++i) cyrillic += "я";

  EXPECT_EQ(prepareWinPath(at240, cwd), at240);
  EXPECT_EQ(prepareWinPath(at241, cwd), "\\\\?\\" + at241);
  EXPECT_EQ(prepareWinPath(cyrillic, cwd), "\\\\?\\" + cyrillic);
  EXPECT_EQ(prepareWinPath("\\\\?\\C:\\a\\..\\b", cwd), "\\\\?\\C:\\a\\..\\b");
  EXPECT_EQ(prepareWinPath("sub\\.\\x", cwd), "C:\\Work\\sub\\x");
  EXPECT_EQ(prepareWinPath("\\x", cwd), "C:\\x");
  EXPECT_EQ(prepareWinPath("D:x", cwd), "D:\\x");
  EXPECT_EQ(prepareWinPath("C:x", cwd), "C:\\Work\\x");
  EXPECT_EQ(prepareWinPath("rel", ""), "rel");

  std::string longUnc = "\\\\server\\share\\" + std::string(240, 'b');
  EXPECT_EQ(prepareWinPath(longUnc, cwd), "\\\\?\\UNC\\server\\share\\" + std::string(240, 'b'));
}

TEST(WinPath, SamePathIgnoresCaseAndSeparatorForm) {
  EXPECT_TRUE(samePath("C:\\Users\\Bob", "c:/users/BOB/"));
  EXPECT_TRUE(samePath("C:\\Пользователи", "C:\\ПОЛЬЗОВАТЕЛИ"));
  EXPECT_FALSE(samePath("C:\\Users\\Bob", "C:\\Users\\Bo"));
}

}  // namespace
}  // namespace ferrywise::platform
