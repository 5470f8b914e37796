// An old installation packed into an archive on one machine and restored into another user's profile on a
// second machine: files, absolute locations and registry keys, through App as the page calls it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "support/archive_fixture.h"
#include "support/fake_shell.h"
#include "support/hive_fixture.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

using namespace ferrywise::testing;
namespace fs = std::filesystem;

constexpr const char* kAnna = "D:\\Windows.old\\Users\\Anna";

class ArchiveRoundTrip : public ::testing::Test {
 protected:
  ArchiveRoundTrip() {
    const std::string anna = "Windows.old/Users/Anna/";
    writeHive(oldDisk.hostPath(anna + "NTUSER.DAT"),
              {{"Software\\Vendor",
                {{"Docs", "C:\\Users\\Anna\\Documents"},
                 {"Here", "D:\\Windows.old\\Users\\Anna\\X"},
                 {"Slash", "C:/Users/Anna/y"}}}});
    oldDisk.writeText(anna + "Documents/notes.txt", "заметки");
    oldDisk.writeText(anna + "Documents/Отчёты/2025.txt", randomBytes(200000, 5));
    oldDisk.writeText(anna + "Documents/Work/plan.txt", "plan");
    oldDisk.writeText("Windows.old/ProgramData/Vendor/cfg.ini", "[cfg]");
    oldDisk.writeText("Windows.old/Games/Save/slot.sav", "slot");
    sourceC.makeDir("Users/Bob/Desktop");
    sourceC.makeDir("Temp");
    targetC.makeDir("Users/Carl");
    targetC.makeDir("Temp");
  }

  const std::vector<std::string> selection = {"Documents", "ProgramData\\Vendor", "AbsPath:D:\\Windows.old\\Games\\Save",
                                              "Documents\\Work", "Registry:Software\\Vendor"};
  const std::map<std::string, std::string> sourceVariables = {
      {"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}};

  TempDrive sourceC, oldDisk, targetC;
};

TEST_F(ArchiveRoundTrip, WhatIsPackedOnOneMachineRestoresIntoAnotherProfile) {
  FakeShell sourceShell;
  App source(platformOn({{'C', &sourceC}, {'D', &oldDisk}}, sourceVariables));
  source.startup(&sourceShell);
  auto packed = source.StartRestoreOperation(kAnna, selection, "backup", "", "пароль", false);
  ASSERT_FALSE(packed) << packed->message();
  const std::string archiveHost = sourceC.hostPath("Users/Bob/Desktop/Ferrywise_Backup.winbak");
  ASSERT_TRUE(fs::exists(archiveHost));

  // Other tools open it: the manifest without a password, the rest with it.
  for (std::string tool : {"7z t -pпароль", "unzip -l", "bsdtar -tf"}) {
    std::string command = "LC_ALL=C.UTF-8 ";
    command.append(tool).append(" ").append(archiveHost).append(" >/dev/null 2>&1");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  auto manifest = source.ReadBackupInfo("C:\\Users\\Bob\\Desktop\\Ferrywise_Backup.winbak");
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->oldUser, "Anna");
  EXPECT_EQ(manifest->sourceOS, "Ferrywise Backup");
  EXPECT_EQ(manifest->fileEntries,
            (std::vector<std::string>{"Documents", "ProgramData\\Vendor", "AbsPath:C:\\Games\\Save", "Documents\\Work",
                                      "Registry:Software\\Vendor"}));
  auto reader = openArchive(source.platform(), "C:\\Users\\Bob\\Desktop\\Ferrywise_Backup.winbak");
  ASSERT_TRUE(reader);
  std::vector<std::string> names = entryNames(**reader);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"../../ProgramData/Vendor/cfg.ini", "Documents/Work/plan.txt",
                                             "Documents/notes.txt", "Documents/Отчёты/2025.txt", "Registry/Vendor.reg",
                                             "Save/slot.sav", "manifest.json"}));
  // Nothing of the registry export is left beside the archive or in the temporary folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(sourceC.hostPath("Users/Bob/Desktop")), fs::directory_iterator()), 1);

  fs::copy_file(archiveHost, targetC.hostPath("Temp/carried.winbak"));
  FakeShell targetShell;
  App target(platformOn(targetC, {{"USERPROFILE", "C:\\Users\\Carl"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}}));
  target.startup(&targetShell);
  auto restored = target.RestoreFromWinbak("C:\\Temp\\carried.winbak", "", "пароль", false);
  ASSERT_FALSE(restored) << restored->message();

  EXPECT_EQ(readHostFile(targetC.hostPath("Users/Carl/Documents/notes.txt")), "заметки");
  EXPECT_EQ(readHostFile(targetC.hostPath("Users/Carl/Documents/Отчёты/2025.txt")), randomBytes(200000, 5));
  EXPECT_EQ(readHostFile(targetC.hostPath("Users/Carl/Documents/Work/plan.txt")), "plan");
  EXPECT_EQ(readHostFile(targetC.hostPath("ProgramData/Vendor/cfg.ini")), "[cfg]");
  EXPECT_EQ(readHostFile(targetC.hostPath("Games/Save/slot.sav")), "slot");
  auto key = target.platform().registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Vendor");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*(*key)->readString("Docs"), "C:\\Users\\Carl\\Documents");
  EXPECT_EQ(*(*key)->readString("Here"), "C:\\Users\\Carl\\X");
  EXPECT_EQ(*(*key)->readString("Slash"), "C:/Users/Carl/y");
}

// Items that lie in old profiles, however the selection names them, are restored into the restoring profile;
// the shared profile keeps its place, and no folder is named after an old user.
TEST_F(ArchiveRoundTrip, WhatLayInOldProfilesRestoresIntoTheRestoringOne) {
  oldDisk.writeText("Windows.old/Users/Anna/AppData/Local/Programs/Opera/launcher.exe", "opera");
  oldDisk.writeText("Windows.old/Users/Zoe/Projects/main.cpp", "int main");
  oldDisk.writeText("Windows.old/Users/Public/Documents/shared.txt", "shared");
  FakeShell sourceShell;
  App source(platformOn({{'C', &sourceC}, {'D', &oldDisk}}, sourceVariables));
  source.startup(&sourceShell);
  auto packed = source.StartRestoreOperation(
      kAnna, {"AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Opera", "AbsPath:D:\\Windows.old\\Users"},
      "backup", "C:\\Temp\\places.winbak", "", false);
  ASSERT_FALSE(packed) << packed->message();
  auto manifest = source.ReadBackupInfo("C:\\Temp\\places.winbak");
  ASSERT_TRUE(manifest) << manifest.error().message();
  // Recorded as the restore reads an archive: the old profile as C:\Users\<old user>.
  EXPECT_EQ(manifest->fileEntries, (std::vector<std::string>{"AbsPath:C:\\Users\\Anna\\AppData\\Local\\Programs\\Opera",
                                                             "AbsPath:C:\\Users"}));

  fs::copy_file(sourceC.hostPath("Temp/places.winbak"), targetC.hostPath("Temp/places.winbak"));
  FakeShell targetShell;
  App target(platformOn(targetC, {{"USERPROFILE", "C:\\Users\\Carl"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}}));
  target.startup(&targetShell);
  auto restored = target.RestoreFromWinbak("C:\\Temp\\places.winbak", "", "", false);
  ASSERT_FALSE(restored) << restored->message();
  EXPECT_EQ(readHostFile(targetC.hostPath("Users/Carl/AppData/Local/Programs/Opera/launcher.exe")), "opera");
  EXPECT_EQ(readHostFile(targetC.hostPath("Users/Carl/Documents/notes.txt")), "заметки");
  EXPECT_EQ(readHostFile(targetC.hostPath("Users/Carl/Projects/main.cpp")), "int main");
  EXPECT_EQ(readHostFile(targetC.hostPath("Users/Public/Documents/shared.txt")), "shared");
  std::vector<std::string> users;
  for (const auto& entry : fs::directory_iterator(targetC.hostPath("Users"))) users.push_back(entry.path().filename());
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"Carl", "Public"}));
}

// A cancelled archive never takes the output's name: an older archive there stays as it was.
TEST_F(ArchiveRoundTrip, CancelWhilePackingLeavesTheOlderArchiveAndReportsTheStop) {
  FakeShell shell;
  App source(platformOn({{'C', &sourceC}, {'D', &oldDisk}}, sourceVariables));
  // The cancel button is pressed when the second entry is about to be packed.
  shell.onEvent = [&](const std::string& name, const Json& payload) {
    if (name == "progress" && payload["file"].get<std::string>().rfind("Упаковка архива [2 / ", 0) == 0) {
      source.CancelOperation();
    }
  };
  source.startup(&shell);
  writeArchive(source.platform(), "C:\\Temp\\out.winbak", {{"manifest.json", "{}"}, {"older.txt", "older"}});
  std::string older = readHostFile(sourceC.hostPath("Temp/out.winbak"));
  auto packed = source.StartRestoreOperation(kAnna, selection, "backup", "C:\\Temp\\out.winbak", "", false);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->message(), "отменено пользователем");
  std::vector<std::string> logs = shell.logs();
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), "Ошибка создания бэкапа: отменено пользователем");
  EXPECT_EQ(readHostFile(sourceC.hostPath("Temp/out.winbak")), older);
  // What the cancelled run wrote stays for the next run to take up, named by the journal beside the archive.
  EXPECT_TRUE(std::filesystem::exists(sourceC.hostPath("Temp/out.winbak.journal")));

  // The next run completes the archive and leaves nothing of either run beside it.
  shell.onEvent = nullptr;
  auto again = source.StartRestoreOperation(kAnna, selection, "backup", "C:\\Temp\\out.winbak", "", false);
  ASSERT_FALSE(again) << again->message();
  EXPECT_NE(readHostFile(sourceC.hostPath("Temp/out.winbak")), older);
  for (const auto& entry : std::filesystem::directory_iterator(sourceC.hostPath("Temp"))) {
    EXPECT_NE(entry.path().filename().string().rfind("~ferrywise-", 0), 0u) << entry.path();
    EXPECT_NE(entry.path().filename().string(), "out.winbak.journal");
  }
}

}  // namespace
}  // namespace ferrywise::app
