/*
 * Checks where a scan can start: folders of earlier Windows installations at a drive's root, and
 * the drives themselves. Temporary folders stand in for drives through the letter mapping.
 */
#include "scanner/sources.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_drive.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::TempDrive;

TEST(DetectWindowsOld, FindsFoldersNamedLikeOldInstallations) {
  TempDrive drive;
  drive.makeDir("Windows.old");
  drive.makeDir("windows.OLD.001");
  drive.makeDir("Windows");
  // The name must begin with Windows.old, in any case; containing it is not enough.
  drive.makeDir("old.Windows.old");
  drive.writeText("Windows.old.000", "a file, not a folder");
  auto files = drive.fileSystem();

  auto found = DetectWindowsOld(*files, "");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::string>{"C:\\Windows.old", "C:\\windows.OLD.001"}));
  // An empty root gives the same result as C:\.
  EXPECT_EQ(*DetectWindowsOld(*files, "C:\\"), *found);
}

TEST(DetectWindowsOld, UnreadableRootWrapsTheCause) {
  TempDrive drive;
  auto files = drive.fileSystem();
  // Q is not mapped, so listing it fails. The message must start with the path, and the original
  // error stays reachable through cause().
  auto found = DetectWindowsOld(*files, "Q:\\");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message().rfind("ошибка чтения Q:\\: ", 0), 0u) << found.error().message();
  ASSERT_NE(found.error().cause(), nullptr);
}

TEST(GetAvailableDrives, ListsMappedDrivesWhoseFolderExists) {
  TempDrive c, e, gone;
  std::string goneRoot = gone.root() + "/vanished";
  // Entries are joined by semicolons. G points to a folder that was never created, so it must be
  // left out.
  auto map = platform::posix::DriveMap::parse(c.mapping('C') + ";" + e.mapping('E') + ";G=" + goneRoot);
  platform::posix::PosixFileSystem files(*map);
  EXPECT_EQ(GetAvailableDrives(files), (std::vector<std::string>{"C:\\", "E:\\"}));
}

}  // namespace
}  // namespace ferrywise::scanner
