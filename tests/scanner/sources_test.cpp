/*
 * Checks how scan sources are found and validated, running the scanner's functions against real
 * temporary folders that are mapped to Windows drive letters. Each test builds a folder tree
 * through TempDrive, opens a file system over it, and compares the returned Windows paths or error
 * texts with exact expectations. The lists are compared as vectors, so their order counts as well
 * as their contents. The tests share no state, since each makes its own drives.
 */
#include "scanner/sources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/temp_drive.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::TempDrive;

TEST(DetectWindowsOld, FindsFoldersNamedLikeOldInstallations) {
  TempDrive drive;
  drive.makeDir("Windows.old");
  drive.makeDir("windows.OLD.001");
  // This folder and the next two entries must stay out of the result: one lacks the ".old" part,
  // one has it only after another prefix, and one matches by name but is a file.
  drive.makeDir("Windows");
  drive.makeDir("old.Windows.old");
  drive.writeText("Windows.old.000", "a file, not a folder");
  auto files = drive.fileSystem();

  auto found = DetectWindowsOld(*files, "");
  ASSERT_TRUE(found) << found.error().message();
  // Paths keep the spelling found on disk even though matching ignores case.
  EXPECT_EQ(*found, (std::vector<std::string>{"C:\\Windows.old", "C:\\windows.OLD.001"}));
  // An empty root gives the same answer as "C:\", so both calls must return equal lists.
  EXPECT_EQ(*DetectWindowsOld(*files, "C:\\"), *found);
}

TEST(DetectWindowsOld, UnreadableRootWrapsTheCause) {
  TempDrive drive;
  auto files = drive.fileSystem();
  auto found = DetectWindowsOld(*files, "Q:\\");
  ASSERT_FALSE(found);
  // rfind with position 0 is a starts-with test; the text after the prefix comes from the
  // underlying error and is left open.
  EXPECT_EQ(found.error().message().rfind("ошибка чтения Q:\\: ", 0), 0u) << found.error().message();
  ASSERT_NE(found.error().cause(), nullptr);
}

TEST(GetAvailableDrives, ListsMappedDrivesWhoseFolderExists) {
  TempDrive c, e, gone;
  // This path is never created, so G: is a valid mapping without a folder behind it and must be
  // missing from the list.
  std::string goneRoot = gone.root() + "/vanished";
  auto map = platform::posix::DriveMap::parse(c.mapping('C') + ";" + e.mapping('E') + ";G=" + goneRoot);
  platform::posix::PosixFileSystem files(*map);
  EXPECT_EQ(GetAvailableDrives(files), (std::vector<std::string>{"C:\\", "E:\\"}));
}

// The folder the user names as a scan source, checked before anything is scanned.
TEST(ResolveScanSource, InstallationRootsProfileFoldersAndWhatToChooseInstead) {
  TempDrive drive;
  drive.makeDir("Users/Own");
  // NTUSER.DAT marks Anna as a profile by content, while Bob below has none and is recognised only
  // by his parent folder Users.
  drive.writeFile("Windows.old/Users/Anna/NTUSER.DAT", 1);
  drive.makeDir("Windows.old/Users/Bob/Documents");
  drive.makeDir("Windows.old/Windows");
  drive.writeFile("Copies/Anna/NTUSER.DAT", 1);
  drive.makeDir("Data/Photos");
  drive.makeDir("Users/oldpc/Users/Zed");  // an installation kept in a folder that happens to be named Users
  drive.writeText("file.txt", "x");
  auto files = drive.fileSystem('D');

  const std::string noUsers = " нет папки Users: укажите папку Windows.old или корень старого диска";
  struct Case {
    const char* source;
    const char* root;
    const char* profile;
    // Compared only in rows that expect success; in error rows the value is a filler.
    bool rootIsInstallation;
    std::string error;
  };
  // An expected root ends with a backslash and a profile does not, and both keep the letter case
  // of the input. D:\Users\oldpc sits under Users like D:\Users\Own, but its own Users folder
  // makes it an installation root with no profile. D:\Copies\Anna has no Users folder around it,
  // so the profile serves as its own root and rootIsInstallation is false.
  const Case cases[] = {
      {"D:\\Windows.old", "D:\\Windows.old\\", "", true, ""},
      {"D:\\Windows.old\\", "D:\\Windows.old\\", "", true, ""},
      {"D:", "D:\\", "", true, ""},
      {"D:\\Windows.old\\Users\\Anna", "D:\\Windows.old\\", "D:\\Windows.old\\Users\\Anna", true, ""},
      // No NTUSER.DAT: the folder around it says it is a profile; names are Windows names, case-blind.
      {"d:\\windows.old\\users\\bob\\", "d:\\windows.old\\", "d:\\windows.old\\users\\bob", true, ""},
      {"D:\\Users\\Own", "D:\\", "D:\\Users\\Own", true, ""},
      {"D:\\Copies\\Anna", "D:\\Copies\\Anna\\", "D:\\Copies\\Anna", false, ""},
      {"D:\\Users\\oldpc", "D:\\Users\\oldpc\\", "", true, ""},
      {"", "", "", true, "пустой путь"},
      {"D:\\nowhere", "", "", true, "Папка не найдена: D:\\nowhere"},
      {"D:\\file.txt", "", "", true, "Папка не найдена: D:\\file.txt"},
      {"Q:\\Windows.old", "", "", true, "Папка не найдена: Q:\\Windows.old"},
      {"D:\\Data", "", "", true, "В папке D:\\Data" + noUsers},
      {"D:\\Windows.old\\Users", "", "", true, "В папке D:\\Windows.old\\Users" + noUsers},
  };
  for (const auto& c : cases) {
    auto resolved = resolveScanSource(*files, c.source);
    if (!c.error.empty()) {
      // ASSERT ends the whole test at the first row with the wrong outcome, because reading an
      // error from a success, or a value from an error, would be meaningless.
      ASSERT_FALSE(resolved) << c.source;
      EXPECT_EQ(resolved.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(resolved) << c.source << ": " << resolved.error().message();
    EXPECT_EQ(resolved->root, c.root) << c.source;
    EXPECT_EQ(resolved->profile, c.profile) << c.source;
    EXPECT_EQ(resolved->rootIsInstallation, c.rootIsInstallation) << c.source;
  }
}

// Ages a folder after everything in it is written (writing into it would make it new again).
void setAge(const TempDrive& drive, std::string_view relative, std::chrono::hours age) {
  // Uses the file clock's own now(), since file times may count from another epoch than
  // system_clock. An empty `relative` ages the drive's root folder.
  std::filesystem::last_write_time(drive.hostPath(relative), std::filesystem::file_time_type::clock::now() - age);
}

TEST(FindOldInstallations, EveryDriveNewestFirstWithoutTheRunningSystem) {
  TempDrive c, d, e;
  c.makeDir("Windows.old/Users/Anna");
  c.makeDir("Windows.old.000/Users/Anna");
  // Users together with Windows makes the root of C: an installation, which shows only when the
  // running system is on another drive.
  c.makeDir("Users");
  c.makeDir("Windows");
  d.makeDir("Users/Anna");
  d.makeDir("Windows/System32");
  d.makeDir("windows.OLD.001/Users");
  e.makeDir("Users");  // a data disk with a Users folder is no installation
  // A Windows.old below the top level of a drive is not expected in either list.
  e.makeDir("Backup/Windows.old");
  // The ages interleave between C: and D:, so a result grouped by drive would fail. E: keeps its
  // fresh time and would come near the front if it were wrongly accepted.
  setAge(c, "Windows.old", std::chrono::hours(2));
  setAge(c, "Windows.old.000", std::chrono::hours(24 * 400));
  setAge(c, "", std::chrono::hours(24 * 100));
  setAge(d, "windows.OLD.001", std::chrono::hours(1));
  setAge(d, "", std::chrono::hours(24 * 30));
  auto map = platform::posix::DriveMap::parse(c.mapping('C') + ";" + d.mapping('D') + ";" + e.mapping('E'));
  platform::posix::PosixFileSystem files(*map);

  EXPECT_EQ(FindOldInstallations(files, "C:"),
            (std::vector<std::string>{"D:\\windows.OLD.001", "C:\\Windows.old", "D:\\", "C:\\Windows.old.000"}));
  // Run from D:, the other Windows is C:.
  EXPECT_EQ(FindOldInstallations(files, "D:"),
            (std::vector<std::string>{"D:\\windows.OLD.001", "C:\\Windows.old", "C:\\", "C:\\Windows.old.000"}));
}

}  // namespace
}  // namespace ferrywise::scanner
