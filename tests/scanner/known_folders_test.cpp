// Known folders where the old profile's hive says they are: moved to another drive, or into OneDrive.
#include "scanner/known_folders.h"

#include <gtest/gtest.h>

#include "scanner/deep_scan.h"
#include "support/hive_fixture.h"
#include "support/test_platform.h"
#include "support/tree_lookup.h"

namespace ferrywise::scanner {
namespace {

using namespace ferrywise::testing;

// Relative to the root of the user's hive, so it carries no HKCU prefix.
constexpr const char* kShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Anna's old profile lies on D:, while the platform's environment describes Bob on C:. The two
// must not mix: %USERPROFILE% in Anna's hive has to mean her old folder, though the running
// system's variable points to Bob's.
class KnownFoldersTest : public ::testing::Test {
 protected:
  KnownFoldersTest() {
    const std::string anna = "Windows.old/Users/Anna/";
    // The values take different routes: a variable to expand, a folder on another drive, the old
    // system's own C: name for the profile, and a drive F: that the platform does not have.
    writeHive(d.hostPath(anna + "NTUSER.DAT"),
              {{kShellFolders,
                {HiveValue::expandString("Personal", "%USERPROFILE%\\OneDrive\\Documents"),
                 HiveValue("My Pictures", "E:\\Фото"),
                 HiveValue("Desktop", "C:\\USERS\\anna\\Desktop"),
                 HiveValue("My Music", "F:\\Gone\\Music")}}});
    d.writeFile(anna + "OneDrive/Documents/report.docx", 100);
    d.writeFile(anna + "OneDrive/Notes/idea.txt", 7);
    d.writeFile(anna + "Desktop/todo.txt", 5);
    d.writeFile(anna + "Music/song.mp3", 9);
    e.writeFile("Фото/sea.jpg", 50);
    c.makeDir("Temp");
    platform = platformOn({{'C', &c}, {'D', &d}, {'E', &e}},
                          {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}});
  }

  // Declared before the platform, so the drives are destroyed after it.
  TempDrive c, d, e;
  platform::Platform platform;
};

TEST_F(KnownFoldersTest, EachFolderWhereTheHiveSaysWhenItIsThere) {
  auto folders = knownFolderLocations(platform, "D:\\Windows.old\\Users\\Anna", false);
  // Fatal, as the loop indexes the expected table by the same position. Downloads has no hive
  // value and no folder here, yet it is still listed at its usual place in the profile.
  ASSERT_EQ(folders.size(), 7u);
  const std::pair<const char*, const char*> expected[] = {
      {"Desktop", "D:\\Windows.old\\Users\\Anna\\Desktop"},  // its own system's name for the profile, any case
      {"Documents", "D:\\Windows.old\\Users\\Anna\\OneDrive\\Documents"},
      {"Downloads", "D:\\Windows.old\\Users\\Anna\\Downloads"},
      {"Pictures", "E:\\Фото"},
      {"Videos", "D:\\Windows.old\\Users\\Anna\\Videos"},
      {"Music", "D:\\Windows.old\\Users\\Anna\\Music"},  // the drive it named is gone
      {"Favorites", "D:\\Windows.old\\Users\\Anna\\Favorites"},
  };
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(folders[i].name, expected[i].first);
    EXPECT_EQ(folders[i].path, expected[i].second) << expected[i].first;
  }
}

TEST_F(KnownFoldersTest, TheScanOffersAMovedFolderWhereItIsAndNotAgainInOneDrive) {
  auto scanned = ScanTargetSystem(platform, "D:\\Windows.old", nullptr);
  // Stops on a failed scan, since the value is dereferenced next.
  ASSERT_TRUE(scanned) << scanned.error().message();
  const auto& items = scanned->Profiles[0].Items;
  // A folder found away from its usual place gets an absolute ID; Desktop, which has not moved,
  // keeps the short one.
  const TreeItem* documents = itemWithId(items, "AbsPath:D:\\Windows.old\\Users\\Anna\\OneDrive\\Documents");
  ASSERT_NE(documents, nullptr);
  EXPECT_EQ(documents->Name, "Documents");
  EXPECT_EQ(documents->Size, 100);
  const TreeItem* pictures = itemWithId(items, "AbsPath:E:\\Фото");
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(pictures->Name, "Pictures");
  EXPECT_NE(itemWithId(items, "Desktop"), nullptr);

  const TreeItem* other = itemWithId(items, "group_profile_other");
  ASSERT_NE(other, nullptr);
  const TreeItem* oneDrive = itemWithId(other->Children, "OneDrive");
  ASSERT_NE(oneDrive, nullptr);
  // OneDrive holds 107 bytes, 100 in Documents and 7 in Notes. The 100 are already counted under
  // the moved Documents, so only 7 remain here.
  EXPECT_EQ(oneDrive->Size, 7) << "the documents inside OneDrive are offered once, as Documents";
  EXPECT_EQ(itemWithId(oneDrive->Children, "OneDrive\\Documents"), nullptr);
}

}  // namespace
}  // namespace ferrywise::scanner
