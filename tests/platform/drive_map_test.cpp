/*
 * Pins down how DriveMap reads its text form and translates paths between Windows drives and host
 * folders, including the inputs it must refuse.
 */
#include "platform/posix/drive_map.h"

#include <gtest/gtest.h>

namespace ferrywise::platform::posix {
namespace {

TEST(DriveMap, ParsesLettersAndDefaultsToRoot) {
  auto empty = DriveMap::parse("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->letters(), std::vector<char>{'C'});
  EXPECT_EQ(*empty->root('c'), "/");

  // Blanks, a lower-case letter, a colon after the letter, a trailing slash and an empty last
  // entry are all tolerated, and the letters come back sorted.
  auto map = DriveMap::parse(" d=/mnt/old/ ; C:=/ ;");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->letters(), (std::vector<char>{'C', 'D'}));
  EXPECT_EQ(*map->root('D'), "/mnt/old");
}

TEST(DriveMap, RejectsMalformedEntries) {
  for (const char* text : {"C", "C=relative", "CD=/x", "1=/x", "=/"}) {
    auto map = DriveMap::parse(text);
    ASSERT_FALSE(map) << text;
    EXPECT_NE(map.error().message().find("FERRYWISE_DRIVES"), std::string::npos);
  }
}

TEST(DriveMap, TranslatesBothWays) {
  auto map = DriveMap::parse("C=/;D=/mnt/old");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->toHostPath("D:\\Windows.old\\Users"), "/mnt/old/Windows.old/Users");
  EXPECT_EQ(map->toHostPath("d:/a//b/./c/.."), "/mnt/old/a/b");
  // Parent steps stop at the drive's root, so the result stays under /mnt/old.
  EXPECT_EQ(map->toHostPath("D:\\..\\..\\etc"), "/mnt/old/etc");
  EXPECT_EQ(map->toHostPath("\\\\?\\C:\\tmp"), "/tmp");
  EXPECT_EQ(map->toHostPath("C:\\"), "/");
  EXPECT_FALSE(map->toHostPath("E:\\x"));
  EXPECT_FALSE(map->toHostPath("\\\\server\\share"));
  EXPECT_FALSE(map->toHostPath("relative"));

  EXPECT_EQ(map->toWindowsPath("/mnt/old/Users/bob"), "D:\\Users\\bob");
  EXPECT_EQ(map->toWindowsPath("/mnt/old"), "D:\\");
  // A root matches whole path components: /mnt/older is not inside /mnt/old, so it falls to C,
  // whose root is /.
  EXPECT_EQ(map->toWindowsPath("/mnt/older"), "C:\\mnt\\older");
  EXPECT_EQ(map->toWindowsPath("/home//bob/"), "C:\\home\\bob");
  EXPECT_FALSE(map->toWindowsPath("relative"));

  auto only = DriveMap::parse("D=/srv");
  EXPECT_FALSE(only->toWindowsPath("/home"));
}

}  // namespace
}  // namespace ferrywise::platform::posix
