// The transfer of a selection from an old installation on drive D into Bob's profile on drive C, through App as
// the page calls it, and the gathering of an archive's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "app/app.h"
#include "app/transfer_gathering.h"
#include "platform/forwarding_file_store.h"
#include "regtext/reg_text.h"
#include "registry/registry_ops.h"
#include "support/fake_shell.h"
#include "support/corrupting_file_store.h"
#include "support/fault_file_store.h"
#include "support/archive_fixture.h"
#include "support/hive_fixture.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

using namespace ferrywise::testing;
namespace fs = std::filesystem;

// The profile the tests transfer from. Its installation root is D:\Windows.old, where items
// missing from the profile, such as ProgramData\Vendor, are looked for.
constexpr const char* kAnna = "D:\\Windows.old\\Users\\Anna";

using RecordingShell = FakeShell;

// No program is running, so no warning line comes first.
class QuietTaskList final : public platform::ConsoleTool {
 public:
  // Gives the same one-process table whatever command is asked for.
  Result<platform::ProcessOutcome> run(const std::vector<std::string>&) const override {
    return platform::ProcessOutcome{0, "\"Image Name\",\"PID\"\r\n\"init.exe\",\"1\"\r\n"};
  }
};

// Drive C holds Bob's live profile and the temporary folder, drive D the old installation.
platform::Platform platformOnDrives(const TempDrive& c, const TempDrive& d,
                                    std::map<std::string, std::string> variables) {
  auto result = platformOn({{'C', &c}, {'D', &d}}, std::move(variables));
  result.taskList = std::make_shared<QuietTaskList>();
  return result;
}

// Entries of the temporary folder that a transfer made (the registry mount table is the platform's own).
std::vector<std::string> leftoversIn(const std::string& hostFolder) {
  // Directory order is unspecified, so callers compare the result with an empty or one-element
  // list, or sort it first.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(hostFolder)) {
    std::string name = entry.path().filename().string();
    if (name != "ferrywise-hive-mounts") names.push_back(name);
  }
  return names;
}

// Drives c and d, the platform over them and one recording shell are shared by the tests. A test
// that needs a faulty store or another environment changes platform first and builds the App
// afterwards.
class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    c.makeDir("Users/Bob");
    c.makeDir("Temp");
    const std::string anna = "Windows.old/Users/Anna/";
    // The Vendor key names Anna's folder in three ways: as her own Windows knew it on C:, where it
    // lies now on D:, and with forward slashes. The rewriting has to catch each of them and keep
    // its slash style. Software\Other is there to show that an unselected key stays behind.
    writeHive(d.hostPath(anna + "NTUSER.DAT"),
              {{"Software\\Vendor",
                {{"Docs", "C:\\Users\\Anna\\Documents"},
                 {"Here", "D:\\Windows.old\\Users\\Anna\\X"},
                 {"Slash", "C:/Users/Anna/y"}}},
               {"Software\\Other", {{"Keep", "1"}}}});
    // The sizes differ from file to file, so a size found at a target also tells which source it
    // came from. The two Documents files outside Cache and the Desktop file add up to 10 + 20 + 7
    // = 37 bytes, the need quoted in the disk space case further down.
    d.writeFile(anna + "Documents/notes.txt", 10);
    d.writeFile(anna + "Documents/Work/plan.txt", 20);
    d.writeFile(anna + "Documents/Work/Cache/junk.bin", 30);
    d.writeFile(anna + "Desktop/todo.txt", 7);
    d.writeFile(anna + "AppData/Local/Vendor/GPUCache/data_0", 40);
    d.writeFile("Windows.old/ProgramData/Vendor/cfg.ini", 4);
    d.writeFile("Windows.old/Games/Save/slot.sav", 6);
    d.writeFile("Windows.old.000/Users/Old/keep.txt", 3);
    platform = platformOnDrives(c, d, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}});
  }

  // Builds the new App before the previous one is destroyed by the assignment. The shell is the
  // fixture's, so its logs gather over repeated calls in one test; tests that compare logs per run
  // use a shell of their own.
  App& makeApp() {
    app = std::make_unique<App>(platform);
    app->startup(&shell);
    return *app;
  }

  // Gives nullopt both for a key that does not exist and for a value missing in it, so a false
  // result proves absence without telling which of the two is absent.
  std::optional<std::string> currentUserValue(const std::string& key, const std::string& name) const {
    auto opened = platform.registry->openKey(platform::RegistryHive::CurrentUser, key);
    if (!opened) return std::nullopt;
    auto value = (*opened)->readString(name);
    if (!value) return std::nullopt;
    return *value;
  }

  TempDrive c, d;
  platform::Platform platform;
  // Declared before app, so it is destroyed after it: the App holds on to the shell's address from
  // startup.
  RecordingShell shell;
  std::unique_ptr<App> app;
};

TEST_F(TransferTest, DirectModeCopiesEveryKindOfItemToItsTargetAndImportsKeysForBob) {
  // Eight items, six of which give something. Documents yields two files and the registry key
  // none, so the number of copied files is also six, and the summary line alone does not show
  // which of the two it counts.
  const std::vector<std::string> selection = {
      "Registry:Software\\Vendor",
      "Documents",
      "Desktop\\todo.txt",
      "ProgramData\\Vendor",
      "AbsPath:D:\\Windows.old\\Games\\Save",
      "AbsPath:D:\\Windows.old.000\\Users\\Old\\keep.txt",
      "AppData\\Local\\Vendor\\GPUCache",
      "Gone\\missing.txt",
  };
  // The returned Status holds an error when there is something to report, so a true value here
  // means the run did not end as a plain success. A run that only skipped items reports it the
  // same way, even though the rest was copied.
  auto moved = makeApp().StartRestoreOperation(kAnna, selection, "direct", "", "", false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Перенос завершен с пропусками: перенесено 6, пропущено 2");

  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/notes.txt")).size(), 10u);
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/Work/plan.txt")).size(), 20u);
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/Documents/Work/Cache"))) << "a cache folder inside a folder";
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/AppData/Local/Vendor"))) << "a selected cache folder";
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Desktop/todo.txt")).size(), 7u);
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/ProgramData/Vendor/cfg.ini")).size(), 4u)
      << "found under the installation root, written under the home folder";
  // The installation root is replaced by the system drive: D:\Windows.old\Games\Save\slot.sav
  // becomes C:\Games\Save\slot.sav. A path outside any profile is kept otherwise.
  EXPECT_EQ(readHostFile(c.hostPath("Games/Save/slot.sav")).size(), 6u) << "the root moves to the system drive";
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/keep.txt")).size(), 3u) << "another old installation's profile";
  // No folder named after an old user is made.
  EXPECT_EQ(leftoversIn(c.hostPath("Users")), std::vector<std::string>{"Bob"});

  // The old C: location and the present D: location both become Bob's home, and the value written
  // with forward slashes keeps them.
  EXPECT_EQ(currentUserValue("Software\\Vendor", "Docs"), "C:\\Users\\Bob\\Documents");
  EXPECT_EQ(currentUserValue("Software\\Vendor", "Here"), "C:\\Users\\Bob\\X");
  EXPECT_EQ(currentUserValue("Software\\Vendor", "Slash"), "C:/Users/Bob/y");
  EXPECT_FALSE(currentUserValue("Software\\Other", "Keep")) << "only selected keys travel";

  // The missing item and the cache folder that gives nothing are named, and the transfer does not call itself a
  // success.
  EXPECT_EQ(shell.logs(), (std::vector<std::string>{
                              "Старт переноса. Элементов: 8", "Запуск многопоточного переноса (6 файлов)...",
                              "Пропущено: AppData\\Local\\Vendor\\GPUCache — в папке нет файлов для переноса: "
                              "D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Vendor\\GPUCache",
                              "Пропущено: Gone\\missing.txt — источник недоступен: D:\\Windows.old\\Users\\Anna\\Gone\\missing.txt: "
                              "не удается найти указанный файл или папку",
                              "Проверено: 6, не совпало: 0, пропущено: 2",
                              "Перенос завершен с пропусками: перенесено 6, пропущено 2"}));
  auto progress = shell.progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "Импорт реестра: Software\\Vendor") << "keys are imported before any copy";
  // A single file goes under its whole selection path, a folder's files under their names.
  EXPECT_EQ(std::set<std::string>(progress.begin() + 1, progress.end()),
            (std::set<std::string>{"notes.txt", "plan.txt", "Desktop\\todo.txt", "cfg.ini", "slot.sav",
                                   "AbsPath:D:\\Windows.old.000\\Users\\Old\\keep.txt"}));

  // Loading the hive again succeeds only if the mount name is free, so this shows that the
  // transfer unmounted what it had mounted. The unload that follows gives the name back.
  EXPECT_FALSE(registry::LoadHive(platform, std::string(kAnna) + "\\NTUSER.DAT")) << "the mount was released";
  EXPECT_FALSE(registry::UnloadHive(platform));
  EXPECT_TRUE(leftoversIn(c.hostPath("Temp")).empty());
}

// A hive someone else left mounted under the name holds another user's keys: none of them is imported, and
// the key is named as left out.
TEST_F(TransferTest, ALeftoverMountIsNeverReadForTheSourceProfile) {
  writeHive(d.hostPath("Users/Eve/NTUSER.DAT"), {{"Software\\Vendor", {{"Docs", "Eve's"}}}});
  // Mounts Eve's hive before the transfer starts, so the transfer's own load finds the name taken.
  // Her key has the same path as the selected one, and reading the mount as it stands would import
  // her value.
  ASSERT_FALSE(registry::LoadHive(platform, "D:\\Users\\Eve\\NTUSER.DAT"));
  auto moved = makeApp().StartRestoreOperation(kAnna, {"Registry:Software\\Vendor", "Desktop\\todo.txt"}, "direct",
                                                "", "", false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Перенос завершен с пропусками: перенесено 1, пропущено 1");
  EXPECT_FALSE(currentUserValue("Software\\Vendor", "Docs"));
  auto logs = shell.logs();
  // The five lines are the start, the launch, the skipped key, the check and the summary. The
  // exact count guards the indexes used below.
  ASSERT_EQ(logs.size(), 5u);
  // A result of 0 from rfind with start 0 means the line begins with this text; the words after it
  // come from the failed load and are left open.
  EXPECT_EQ(logs[2].rfind("Пропущено: Registry:Software\\Vendor — ошибка reg load", 0), 0u) << logs[2];
  EXPECT_EQ(logs[3], "Проверено: 1, не совпало: 0, пропущено: 1");
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Desktop/todo.txt")).size(), 7u);
  // The other user's mount is theirs to release.
  EXPECT_FALSE(registry::UnloadHive(platform));
}

// Windows takes "big.", "big " and "big. ." as one name: one writer copies one of them whole.
TEST_F(TransferTest, NamesWindowsTakesAsOneGetOneTask) {
  const std::string folder = "Windows.old/Users/Anna/Music/";
  // Each file is a megabyte of one repeated character, so two writers sharing a target would leave
  // a visible mix. Trailing dots and spaces are dropped by Windows, which makes the target of all
  // three big.
  d.writeText(folder + "big.", std::string(1 << 20, '1'));
  d.writeText(folder + "big ", std::string(1 << 20, '2'));
  d.writeText(folder + "big. .", std::string(1 << 20, '3'));
  auto moved = makeApp().StartRestoreOperation(kAnna, {"Music"}, "direct", "", "", false);
  ASSERT_FALSE(moved) << moved->message();
  EXPECT_EQ(shell.logs()[1], "Запуск многопоточного переноса (1 файлов)...");
  std::string copied = readHostFile(c.hostPath("Users/Bob/Music/big"));
  ASSERT_EQ(copied.size(), 1u << 20);
  // Which of the three is copied is left open; the test asks that the result consists of one
  // character throughout. The size assertion above makes copied[0] valid.
  EXPECT_EQ(copied, std::string(1 << 20, copied[0]));
}

// A key whose name holds a colon packs under a name the restore takes, and comes back.
TEST_F(TransferTest, KeysWithAColonInTheirNameTravelThroughAnArchive) {
  // Replaces the hive written by the fixture, so this key is the only one in Anna's profile.
  writeHive(d.hostPath("Windows.old/Users/Anna/NTUSER.DAT"), {{"Software\\1C:Enterprise", {{"Base", "C:\\Users\\Anna\\1C"}}}});
  auto packed = makeApp().StartRestoreOperation(kAnna, {"Registry:Software\\1C:Enterprise"}, "backup",
                                                "C:\\Temp\\out.winbak", "", false);
  ASSERT_FALSE(packed) << packed->message();
  auto reader = openArchive(platform, "C:\\Temp\\out.winbak");
  ASSERT_TRUE(reader);
  // A colon cannot stand in a Windows file name, so it is written as %3A, its percent code. Only
  // the last part of the key's path goes into the entry name.
  EXPECT_EQ((*reader)->entries().back().name, "Registry/1C%3AEnterprise.reg");
  auto restored = app->RestoreFromWinbak("C:\\Temp\\out.winbak", "", "", false);
  ASSERT_FALSE(restored) << restored->message();
  // The round trip has to undo the encoding in the key's name and still rewrite the value:
  // C:\Users\Anna\1C in the hive arrives as C:\Users\Bob\1C.
  EXPECT_EQ(currentUserValue("Software\\1C:Enterprise", "Base"), "C:\\Users\\Bob\\1C");
}

// An archive names a key's file by its last part: of two keys ending alike, the second is named as left out
// rather than replacing the first.
TEST_F(TransferTest, ASecondKeyOfTheSameLastNameIsNamedNotPackedOverTheFirst) {
  // Both keys would be stored as Registry/App.reg. The value Who tells them apart, so the restore
  // at the end shows which of them was packed.
  writeHive(d.hostPath("Windows.old/Users/Anna/NTUSER.DAT"),
            {{"Software\\A\\App", {{"Who", "A"}}}, {"Software\\B\\App", {{"Who", "B"}}}});
  auto packed = makeApp().StartRestoreOperation(kAnna, {"Registry:Software\\A\\App", "Registry:Software\\B\\App"},
                                                "backup", "C:\\Temp\\out.winbak", "", false);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->message(), "Бэкап создан с пропусками: упаковано 1, пропущено 1");
  auto logs = shell.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Пропущено: Registry:Software\\B\\App — в архиве уже есть раздел реестра с тем же именем: "
                      "Registry/App.reg"),
            logs.end());
  // Restoring gives a plain success, because the archive is complete in itself: the item left out
  // was reported when it was packed.
  auto restored = app->RestoreFromWinbak("C:\\Temp\\out.winbak", "", "", false);
  ASSERT_FALSE(restored) << restored->message();
  EXPECT_EQ(currentUserValue("Software\\A\\App", "Who"), "A");
}

// An archive entry that reads back changed is named and no plain success is claimed; with the check off
// (FERRYWISE_VERIFY=0) nothing is read back and the archive counts as made.
TEST_F(TransferTest, AnArchiveEntryThatReadsBackChangedIsNamedAndNoSuccessIsClaimed) {
  const std::string out = "C:\\Temp\\out.winbak";
  const std::vector<std::string> selection = {"Documents\\notes.txt", "Desktop\\todo.txt"};
  // This first run writes an undamaged archive, used just to measure how far before its end the
  // data of notes.txt lies. The later runs use the same selection and password, because the
  // measured distance has to point at the same data in their archives.
  ASSERT_FALSE(makeApp().StartRestoreOperation(kAnna, selection, "backup", out, "pw", false));
  const uint64_t flip = entryDataBeforeEnd(platform, out, "Documents/notes.txt");
  ASSERT_GT(flip, 0u);
  // The reader's own words for what it found follow; which check fails first is the reader's business.
  const std::string mismatch =
      "Не совпало: Documents/notes.txt — запись архива не прошла проверку: "
      "D:\\Windows.old\\Users\\Anna\\Documents\\notes.txt: ";
  struct Case {
    bool verify;
    std::optional<std::string> outcome;
    std::vector<std::string> lastLogs;  // the first is a prefix when the check is on
  };
  const Case cases[] = {
      {true,
       "Бэкап создан с пропусками: упаковано 1, пропущено 1",
       {mismatch, "Проверено: 1, не совпало: 1, пропущено: 0", "Бэкап создан с пропусками: упаковано 1, пропущено 1"}},
      {false, std::nullopt, {"Создание бэкапа: C:\\Temp\\out.winbak", "Бэкап успешно создан!"}},
  };
  // Keeps the fixture's own store, so that each row wraps it afresh and not the corrupting store
  // of the row before.
  auto real = platform.store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verify);
    auto store = std::make_shared<CorruptingFileStore>(real);
    store->flipBeforeEnd = flip;
    platform.store = store;
    RecordingShell recording;
    app = std::make_unique<App>(platform);
    // Set before the operation starts; it decides whether the written archive is read back. The
    // damage is the same in both rows, so the difference in outcome comes from this switch.
    app->setVerifyWrites(c.verify);
    app->startup(&recording);
    auto packed = app->StartRestoreOperation(kAnna, selection, "backup", out, "pw", false);
    EXPECT_EQ(packed ? std::optional(packed->message()) : std::nullopt, c.outcome);
    auto logs = recording.logs();
    // Guards the subtraction from end() below: with fewer lines than expected it would reach
    // before the first one.
    ASSERT_GE(logs.size(), c.lastLogs.size());
    std::vector<std::string> last(logs.end() - static_cast<std::ptrdiff_t>(c.lastLogs.size()), logs.end());
    // The mismatch line ends in the reader's own wording. It is cut to the known prefix so that
    // the lists can be compared whole; a line that does not begin with the prefix stays as it is
    // and fails the comparison.
    if (c.verify && last[0].starts_with(mismatch)) last[0] = mismatch;
    EXPECT_EQ(last, c.lastLogs);
    // Counts openings of the temporary archive, which happen when it is read back, so the count
    // must be above zero just when the check is on.
    EXPECT_EQ(store->temporaryOpens.load() > 0, c.verify);
    // The App still points at this row's shell, a local of the loop body, so it has to go before
    // the shell does.
    app.reset();
  }
}

// An archive cancelled while it is read back is taken up again by the next run of the same selection: what
// the first packed is copied, and the log says how much.
TEST_F(TransferTest, ACancelledArchiveIsTakenUpAgainByTheNextRun) {
  const std::string out = "C:\\Temp\\out.winbak";
  const std::vector<std::string> selection = {"Documents", "Desktop\\todo.txt"};
  RecordingShell cancelling;
  app = std::make_unique<App>(platform);
  app->startup(&cancelling);
  // The line about checking the written archive comes after the packing, so cancelling from within
  // it leaves an archive whose entries were all written but not yet verified.
  cancelling.onEvent = [&](const std::string& name, const Json& payload) {
    if (name == "log" && payload.get<std::string>() == "Проверка записанного архива...") app->CancelOperation();
  };
  auto cancelled = app->StartRestoreOperation(kAnna, selection, "backup", out, "pw", false);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->kind(), ErrorKind::Cancelled);
  // A cancelled run leaves nothing under the final name, so an unverified archive cannot be taken
  // for a finished one. The journal beside it is what lets the next run continue.
  EXPECT_FALSE(fs::exists(c.hostPath("Temp/out.winbak")));
  EXPECT_TRUE(fs::exists(c.hostPath("Temp/out.winbak.journal")));
  // Ends the first App while its shell, a local of this test, still exists, and makes the second
  // run depend on what was left on disk alone.
  app.reset();

  auto packed = makeApp().StartRestoreOperation(kAnna, selection, "backup", out, "pw", false);
  ASSERT_FALSE(packed) << packed->message();
  auto logs = shell.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Уже упаковано ранее, взято без повторного сжатия: 3"), logs.end())
      << ::testing::PrintToString(logs);
  EXPECT_EQ(logs.back(), "Бэкап успешно создан!");
  EXPECT_FALSE(fs::exists(c.hostPath("Temp/out.winbak.journal")));
  auto reader = openArchive(platform, out);
  ASSERT_TRUE(reader);
  // Reading entries back with the password shows that those taken over from the first run are
  // whole and not just listed.
  EXPECT_EQ(readEntry(**reader, "Documents/Work/plan.txt", "pw")->size(), 20u);
  EXPECT_EQ(readEntry(**reader, "Desktop/todo.txt", "pw")->size(), 7u);
}

TEST_F(TransferTest, AnyModeButLowerCaseBackupIsDirect) {
  for (const char* mode : {"direct", "Backup", ""}) {
    // Clears the file copied by the previous mode, so that finding it again proves that this mode
    // copied it.
    fs::remove_all(c.hostPath("Users/Bob/Desktop"));
    auto moved = makeApp().StartRestoreOperation(kAnna, {"Desktop\\todo.txt"}, mode, "", "", false);
    ASSERT_FALSE(moved) << mode << ": " << moved->message();
    EXPECT_TRUE(fs::exists(c.hostPath("Users/Bob/Desktop/todo.txt"))) << mode;
    EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/Desktop/Ferrywise_Backup.winbak"))) << mode;
  }
}

// What lies in an old profile lands in Bob's, in whatever form the item names it; a shared profile keeps its
// place, and no folder named after an old user is made under C:\Users.
TEST_F(TransferTest, EverythingFromAnOldProfileLandsInTheCurrentOne) {
  d.writeFile("Windows.old/Users/Anna/AppData/Local/Programs/Opera/launcher.exe", 5);
  d.writeFile("Windows.old/Users/Carl/Projects/main.cpp", 8);
  d.writeFile("Windows.old/Users/Public/Documents/shared.txt", 2);
  d.writeFile("Users/Zoe/Notes/n.txt", 4);
  struct Case {
    const char* what;
    std::string sourceProfile;
    std::vector<std::string> selection;
    std::vector<std::string> arrived;  // on drive C
  };
  // An empty source profile stands for a selection of absolute paths alone; the old profile must
  // then be recognised from the path itself, as in D:\Windows.old\Users\Carl\Projects, which lands
  // in Projects under Bob's home.
  const Case cases[] = {
      {"an absolute item below the old profile", kAnna, {"AbsPath:D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Opera"},
       {"Users/Bob/AppData/Local/Programs/Opera/launcher.exe"}},
      {"a folder added by hand alone names no profile", "", {"AbsPath:D:\\Windows.old\\Users\\Carl\\Projects"},
       {"Users/Bob/Projects/main.cpp"}},
      {"a folder of a profile on another drive's Users", "", {"AbsPath:D:\\Users\\Zoe\\Notes"},
       {"Users/Bob/Notes/n.txt"}},
      // Each file placed on its own: the profiles into Bob's, the shared one where it was, on the system drive.
      {"the whole Users folder", kAnna, {"AbsPath:D:\\Windows.old\\Users"},
       {"Users/Bob/Documents/notes.txt", "Users/Bob/Desktop/todo.txt", "Users/Bob/Projects/main.cpp",
        "Users/Public/Documents/shared.txt", "Users/Bob/AppData/Local/Programs/Opera/launcher.exe"}},
  };
  for (const auto& item : cases) {
    // Empties Users between rows, so a file found afterwards came from the row at hand and the
    // list of user folders shows what this row made.
    fs::remove_all(c.hostPath("Users"));
    c.makeDir("Users/Bob");
    RecordingShell recording;
    app = std::make_unique<App>(platform);
    app->startup(&recording);
    auto moved = app->StartRestoreOperation(item.sourceProfile, item.selection, "direct", "", "", false);
    ASSERT_FALSE(moved) << item.what << ": " << moved->message();
    EXPECT_EQ(recording.logs().back(), "Операция успешно завершена!") << item.what;
    for (const auto& file : item.arrived) EXPECT_TRUE(fs::is_regular_file(c.hostPath(file))) << item.what << ": " << file;
    std::vector<std::string> users = leftoversIn(c.hostPath("Users"));
    std::sort(users.begin(), users.end());
    // Public is allowed because the last row copies the shared profile to its usual place. Anna,
    // Carl or Zoe in this list would mean that an old user's folder was made.
    EXPECT_TRUE(users == std::vector<std::string>{"Bob"} || users == (std::vector<std::string>{"Bob", "Public"}))
        << item.what;
    app.reset();
  }
}

// Anna's hive says her Documents were in OneDrive and her Pictures on another drive; Bob's Documents are in his
// OneDrive. Each known folder lands in Bob's own, however the selection names it, and an archive records them
// so that a restore puts them into the restoring profile's own.
TEST_F(TransferTest, KnownFoldersLandInTheCurrentProfilesOwnWhereverEitherIs) {
  const std::string shellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  // In this key Personal is the name Windows uses for the Documents folder. Anna's value points
  // into OneDrive inside her profile, while her pictures lie outside the profile, on D:\Pics, so
  // the path alone does not show that they are hers.
  writeHive(d.hostPath("Windows.old/Users/Anna/NTUSER.DAT"),
            {{shellFolders,
              {HiveValue::expandString("Personal", "%USERPROFILE%\\OneDrive\\Documents"),
               HiveValue::expandString("My Pictures", "D:\\Pics")}}});
  // Bob's Documents folder has another name as well as another place, so a target built by copying
  // the source's folder name would miss it.
  writeHive(c.hostPath("Users/Bob/NTUSER.DAT"),
            {{shellFolders, {HiveValue::expandString("Personal", "%USERPROFILE%\\OneDrive\\Документы")}}});
  c.makeDir("Users/Bob/OneDrive/Документы");
  d.writeFile("Windows.old/Users/Anna/OneDrive/Documents/cv.docx", 3);
  d.writeFile("Windows.old/Users/Anna/OneDrive/Notes/n.txt", 2);
  d.writeFile("Pics/trip/1.jpg", 4);
  // As the scan offers them: each known folder where it is, OneDrive without the one inside it.
  const std::vector<std::string> selection = {"AbsPath:D:\\Windows.old\\Users\\Anna\\OneDrive\\Documents",
                                              "AbsPath:D:\\Windows.old\\Users\\Anna\\OneDrive", "AbsPath:D:\\Pics",
                                              "Documents"};

  auto moved = makeApp().StartRestoreOperation(kAnna, selection, "direct", "", "", false);
  ASSERT_FALSE(moved) << moved->message();
  EXPECT_TRUE(fs::is_regular_file(c.hostPath("Users/Bob/OneDrive/Документы/cv.docx")));
  EXPECT_TRUE(fs::is_regular_file(c.hostPath("Users/Bob/OneDrive/Notes/n.txt")));
  EXPECT_TRUE(fs::is_regular_file(c.hostPath("Users/Bob/Pictures/trip/1.jpg")));
  // The profile's own folder named Documents goes where Bob keeps his.
  EXPECT_TRUE(fs::is_regular_file(c.hostPath("Users/Bob/OneDrive/Документы/Work/plan.txt")));
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/OneDrive/Documents")));
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/Documents")));

  TransferSource source{kAnna, "C:\\Users\\Bob", "C:"};
  TransferHooks hooks{[] { return false; }, [](const std::string&, int64_t) {}};
  // Leaves out the relative Documents row, so the names and manifest rows checked below come from
  // the known folders and OneDrive alone.
  const std::vector<std::string> absoluteRows(selection.begin(), selection.end() - 1);
  auto plan = gatherArchive(platform, source, absoluteRows, hooks);
  ASSERT_TRUE(plan) << plan.error().message();
  // The manifest states where the folders would lie in a default profile: D:\Pics is recorded as
  // C:\Users\Anna\Pictures. A restore can then map them to the restoring user's folders without
  // knowing Anna's redirections.
  EXPECT_EQ(plan->manifest.fileEntries,
            (std::vector<std::string>{"AbsPath:C:\\Users\\Anna\\Documents", "AbsPath:C:\\Users\\Anna\\OneDrive",
                                      "AbsPath:C:\\Users\\Anna\\Pictures"}));
  std::vector<std::string> names;
  // Entries are kept in a map ordered by name, so the collected names come out sorted and can be
  // compared with a plain list.
  for (const auto& [name, file] : plan->entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Documents/cv.docx", "OneDrive/Notes/n.txt", "Pictures/trip/1.jpg"}));

  // Restored into Bob's profile, the archive's Documents go where Bob keeps his.
  fs::remove_all(c.hostPath("Users/Bob/OneDrive"));
  // Removes what the direct move put here, so the files found after the restore can have come only
  // from the archive.
  fs::remove_all(c.hostPath("Users/Bob/Pictures"));
  c.makeDir("Users/Bob/OneDrive/Документы");
  ASSERT_FALSE(app->StartRestoreOperation(kAnna, absoluteRows, "backup", "C:\\Temp\\known.winbak", "", false));
  ASSERT_FALSE(app->RestoreFromWinbak("C:\\Temp\\known.winbak", "", "", false));
  EXPECT_TRUE(fs::is_regular_file(c.hostPath("Users/Bob/OneDrive/Документы/cv.docx")));
  EXPECT_TRUE(fs::is_regular_file(c.hostPath("Users/Bob/OneDrive/Notes/n.txt")));
  EXPECT_TRUE(fs::is_regular_file(c.hostPath("Users/Bob/Pictures/trip/1.jpg")));
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/Documents")));
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Anna")));
}

// An item that gives nothing to move is named, never counted as moved.
TEST_F(TransferTest, AnItemThatGivesNothingIsNamedAsSkipped) {
  // Three ways to give nothing: a folder holding just an empty folder, a source that is its own
  // target, and a path that does not exist. They must add up to 3 skipped and 0 moved.
  d.makeDir("Windows.old/Users/Anna/Empty/Inner");
  c.writeFile("Users/Bob/Here/h.txt", 1);
  // The last argument is true here, and the report read below lies in Temp; runs that pass false
  // are checked elsewhere to leave Temp empty.
  auto moved = makeApp().StartRestoreOperation(
      "", {"AbsPath:D:\\Windows.old\\Users\\Anna\\Empty", "AbsPath:C:\\Users\\Bob\\Here", "AbsPath:E:\\Gone"}, "direct",
      "", "", true);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Перенос завершен с пропусками: перенесено 0, пропущено 3");
  auto logs = shell.logs();
  const std::vector<std::string> expected = {
      "Пропущено: AbsPath:D:\\Windows.old\\Users\\Anna\\Empty — в папке нет файлов для переноса: "
      "D:\\Windows.old\\Users\\Anna\\Empty",
      "Пропущено: AbsPath:C:\\Users\\Bob\\Here — источник и место назначения совпадают: C:\\Users\\Bob\\Here",
  };
  for (const auto& line : expected) EXPECT_NE(std::find(logs.begin(), logs.end(), line), logs.end()) << line;
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/Empty")));
  // The report counts nothing as moved.
  std::string report = readHostFile(c.hostPath("Temp/Ferrywise_Report.html"));
  // With nothing moved, the report must omit the line about successfully moved items altogether,
  // while the number of selected items is still shown.
  EXPECT_EQ(report.find("Успешно перенесено"), std::string::npos);
  EXPECT_NE(report.find("Выбрано элементов"), std::string::npos);
}

TEST_F(TransferTest, OverlappingSelectionsCopyEachTargetOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> selection;
    std::string launchLine;
    std::vector<std::string> copied;
  };
  // The launch line counts distinct targets. Documents alone yields notes.txt and plan.txt;
  // Documents\Work and Documents\notes.txt name the same two again, so the count stays 2 and not
  // 4.
  const Case cases[] = {
      {"a folder and a folder inside it", {"Documents", "Documents\\Work", "Documents\\notes.txt"},
       "Запуск многопоточного переноса (2 файлов)...",
       {"C:\\Users\\Bob\\Documents\\Work\\plan.txt", "C:\\Users\\Bob\\Documents\\notes.txt"}},
      // Spelled apart only by case; kept apart from other targets, whose folders the workers would make in their
      // own spelling at the same moment.
      {"one folder in two spellings", {"Documents\\Work", "DOCUMENTS\\WORK"},
       "Запуск многопоточного переноса (1 файлов)...", {"C:\\Users\\Bob\\Documents\\Work\\plan.txt"}},
  };
  for (const auto& overlap : cases) {
    fs::remove_all(c.hostPath("Users/Bob/Documents"));
    // The host file system may tell the two spellings apart, so both are removed; otherwise a
    // folder left by the first row could satisfy the second.
    fs::remove_all(c.hostPath("Users/Bob/DOCUMENTS"));
    RecordingShell recording;
    app = std::make_unique<App>(platform);
    app->startup(&recording);
    auto moved = app->StartRestoreOperation(kAnna, overlap.selection, "direct", "", "", false);
    ASSERT_FALSE(moved) << overlap.what << ": " << moved->message();
    ASSERT_GE(recording.logs().size(), 2u) << overlap.what;
    EXPECT_EQ(recording.logs()[1], overlap.launchLine) << overlap.what;
    // Looked up by its Windows path through the platform, since the folder may have been made in
    // either spelling on the host.
    for (const auto& target : overlap.copied) EXPECT_TRUE(platform.files->status(target)) << overlap.what << ": " << target;
    app.reset();
  }
}

// Free space as configured.
class SmallDiskStore final : public platform::ForwardingFileStore {
 public:
  using ForwardingFileStore::ForwardingFileStore;
  // Lies below the 37 bytes selected, so the check refuses the move. Both figures are less than a
  // megabyte, which is why the expected message shows 0 for each.
  Result<int64_t> availableBytes(std::string_view) const override { return int64_t{25}; }
};

// A move refused for space changes nothing, not even the registry; one that fails while copying keeps the keys
// it imported.
TEST_F(TransferTest, FailuresAfterGatheringAreLoggedAndKeysAreImportedOnlyWithRoom) {
  struct Case {
    const char* what;
    // A function that wraps the real store, so that each row builds its own fault around it and
    // the fault ends with the row.
    std::function<std::shared_ptr<const platform::FileStore>(std::shared_ptr<const platform::FileStore>)> store;
    std::string error;
  };
  const Case cases[] = {
      {"not enough space for 37 bytes",
       [](auto real) { return std::make_shared<SmallDiskStore>(real); },
       "недостаточно свободного места на диске C:\\: требуется 0 МБ, свободно 0 МБ"},
      {"a source that cannot be read",
       [](auto real) {
         auto faulty = std::make_shared<FaultFileStore>(real);
         faulty->unreadable.insert("todo.txt");
         return faulty;
       },
       "ошибка чтения из файла D:\\Windows.old\\Users\\Anna\\Desktop\\todo.txt: ошибка ввода-вывода"},
  };
  auto real = platform.store;
  for (const auto& failure : cases) {
    RecordingShell fresh;
    platform.store = failure.store(real);
    app = std::make_unique<App>(platform);
    app->startup(&fresh);
    // Bob's current user keys live in this file, so removing it makes sure that a key found later
    // was imported by this row.
    fs::remove(c.hostPath("Users/Bob/NTUSER.DAT"));

    auto moved = app->StartRestoreOperation(kAnna, {"Registry:Software\\Vendor", "Documents", "Desktop\\todo.txt"},
                                            "direct", "", "", false);
    ASSERT_TRUE(moved) << failure.what;
    EXPECT_EQ(moved->message(), failure.error) << failure.what;
    auto logs = fresh.logs();
    ASSERT_FALSE(logs.empty()) << failure.what;
    // The two failures are logged under different headings; the start of the expected error tells
    // which heading belongs to the row.
    bool space = failure.error.starts_with("недостаточно");
    EXPECT_EQ(logs.back(), (space ? "Ошибка дискового пространства: " : "Ошибка переноса: ") + failure.error) << failure.what;
    // The order of steps shows here: the space check comes before the import, so a refusal leaves
    // the registry untouched. The read failure comes after it, and the imported key is not taken
    // back.
    EXPECT_EQ(currentUserValue("Software\\Vendor", "Docs"),
              space ? std::nullopt : std::optional<std::string>("C:\\Users\\Bob\\Documents"))
        << failure.what;
    EXPECT_EQ(fs::exists(c.hostPath("Users/Bob/Documents/notes.txt")), !space) << failure.what;
    app.reset();
  }
}

// A move stopped part way keeps its journal; the same move run again skips what is in place, says so, and
// on success leaves no journal behind.
TEST_F(TransferTest, AMoveStoppedPartWayIsResumedAndACompleteOneLeavesNoJournal) {
  const std::string journal = c.hostPath("Users/Bob/AppData/Local/Ferrywise/Journals/move.journal");
  const std::vector<std::string> selection = {"Documents", "Desktop\\todo.txt"};
  auto faulty = std::make_shared<FaultFileStore>(platform.store);
  // A file reaches its final name by a rename, so two renames let two of the three files arrive
  // before the third fails. That is the 2 which the resumed run reports as already in place.
  faulty->renamesLeft = 2;
  platform.store = faulty;
  {
    RecordingShell first;
    App stopped(platform);
    stopped.startup(&first);
    auto moved = stopped.StartRestoreOperation(kAnna, selection, "direct", "", "", false);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->message().find("ошибка создания целевого файла"), 0u) << moved->message();
    EXPECT_TRUE(fs::exists(journal));
  }
  // Lifts the limit on the store that platform already shares, so the second App runs without the
  // fault.
  faulty->renamesLeft = FaultFileStore::kUnlimited;
  // The same selection in another order and spelling is the same move.
  RecordingShell second;
  App resumed(platform);
  resumed.startup(&second);
  // Order and letter case differ from the first run. If the journal were matched by the literal
  // selection, nothing would be recognised as already moved and the line about 2 files would not
  // appear.
  auto moved = resumed.StartRestoreOperation(kAnna, {"desktop\\todo.txt", "Documents"}, "direct", "", "", false);
  ASSERT_FALSE(moved) << moved->message();
  auto logs = second.logs();
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "Уже перенесено ранее, пропущено: 2"), 1);
  EXPECT_EQ(logs.back(), "Операция успешно завершена!");
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/notes.txt")).size(), 10u);
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/Work/plan.txt")).size(), 20u);
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Desktop/todo.txt")).size(), 7u);
}

TEST_F(TransferTest, AJournalThatCannotBeKeptDoesNotStopTheMove) {
  // With a plain file in place of the Ferrywise folder, the Journals folder below it cannot be
  // created. The move has to go on without a journal, and say so once.
  c.writeText("Users/Bob/AppData/Local/Ferrywise", "a file where the journals' folder would go");
  auto moved = makeApp().StartRestoreOperation(kAnna, {"Documents"}, "direct", "", "", false);
  ASSERT_FALSE(moved) << moved->message();
  auto logs = shell.logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& line) {
                            return line.starts_with("Журнал переноса недоступен, перенос пойдет с начала: ");
                          }),
            1);
  EXPECT_EQ(logs.back(), "Операция успешно завершена!");
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/notes.txt")).size(), 10u);
}

TEST_F(TransferTest, ACancelWhileGatheringStopsBeforeTheNextItemInBothModes) {
  struct Case {
    const char* mode;
    std::vector<std::string> expectedLogs;
  };
  const Case cases[] = {
      {"direct", {"Старт переноса. Элементов: 3", "Отменено пользователем"}},
      {"backup",
       {"Старт переноса. Элементов: 3", "Создание бэкапа: C:\\Out &amp; Co\\a.winbak", "Отменено пользователем"}},
  };
  for (const auto& scenario : cases) {
    RecordingShell recording;
    app = std::make_unique<App>(platform);
    app->startup(&recording);
    // Cancelled while the registry key is handled: in an archive as the first item, in a move once the files
    // were gathered and found to fit, before any is copied.
    recording.onEvent = [&](const std::string& name, const Json& payload) {
      // The name is tested first because payloads differ: a progress event carries an object with
      // a file field, a log event a plain string, on which this lookup would fail. Both modes
      // mention Software\Vendor in their progress, one when importing the key and the other when
      // gathering it.
      if (name == "progress" && payload.at("file").get<std::string>().find("Software\\Vendor") != std::string::npos) {
        app->CancelOperation();
      }
    };
    auto moved = app->StartRestoreOperation(kAnna, {"Registry:Software\\Vendor", "Documents", "Desktop\\todo.txt"},
                                            scenario.mode, "C:\\Out & Co\\a.winbak", "", false);
    ASSERT_TRUE(moved) << scenario.mode;
    EXPECT_EQ(moved->message(), "отменено") << scenario.mode;
    EXPECT_EQ(recording.logs(), scenario.expectedLogs) << scenario.mode;
    EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/Documents"))) << scenario.mode;
    EXPECT_FALSE(fs::exists(c.hostPath("Out & Co"))) << scenario.mode << ": no archive";
    EXPECT_TRUE(leftoversIn(c.hostPath("Temp")).empty()) << scenario.mode << ": export files removed";
    // A cancel must release the mounted hive too; loading it again works only if the mount name is
    // free.
    EXPECT_FALSE(registry::LoadHive(platform, std::string(kAnna) + "\\NTUSER.DAT")) << scenario.mode;
    EXPECT_FALSE(registry::UnloadHive(platform));
    app.reset();
  }
}

TEST_F(TransferTest, ASecondTransferWhileOneRunsIsRefused) {
  App& running = makeApp();
  // Starts as an error with a text of its own, so if the second call is not made, the message
  // check below fails instead of passing by accident.
  Status second = Error("не вызывался");
  bool called = false;
  shell.onEvent = [&](const std::string& name, const Json& payload) {
    if (!called && name == "log" && payload.get<std::string>().starts_with("Старт переноса")) {
      // Set before the nested call, so that a log line from that call could not start a third one
      // from this same handler.
      called = true;
      // Called from inside the first transfer's own log event, so the first is certain to be still
      // running, with no timing or extra thread involved.
      second = running.StartRestoreOperation(kAnna, {"Documents"}, "direct", "", "", false);
    }
  };
  auto first = running.StartRestoreOperation(kAnna, {"Desktop\\todo.txt"}, "direct", "", "", false);
  ASSERT_FALSE(first) << first->message();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->message(), "другая операция переноса или восстановления уже выполняется");
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/Documents")));
  EXPECT_FALSE(running.StartRestoreOperation(kAnna, {"Documents"}, "direct", "", "", false))
      << "the slot is free again once the first has ended";
}

// The user's home cannot be determined.
class HomelessEnvironment final : public platform::Environment {
 public:
  std::string userProfile() const override { return ""; }
  std::string systemDrive() const override { return "C:"; }
  std::string tempDirectory() const override { return "C:\\Temp"; }
  std::string workingDirectory() const override { return "C:\\"; }
  std::string hostName() const override { return "pc"; }
  int logicalProcessors() const override { return 1; }
  std::vector<std::string> ipv4Addresses() const override { return {}; }
};

// The home folder is determined before the first log line, so the failure reaches the caller
// through the returned error while the shell's log stays empty.
TEST_F(TransferTest, WithoutAHomeFolderNothingIsLogged) {
  platform.environment = std::make_shared<HomelessEnvironment>();
  auto moved = makeApp().StartRestoreOperation(kAnna, {"Documents"}, "direct", "", "", false);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->message().starts_with("ошибка определения профиля: ")) << moved->message();
  EXPECT_TRUE(shell.logs().empty());
}

TEST_F(TransferTest, AnArchiveGathersEntriesByTheirNamesAndAManifestForTheRestore) {
  TransferSource source{kAnna, "C:\\Users\\Bob", "C:"};
  std::vector<std::pair<std::string, int64_t>> progress;
  // The first hook answers whether to cancel, the second takes progress; recording its pairs lets
  // the test check one line per item further down.
  TransferHooks hooks{[] { return false; },
                      [&](const std::string& file, int64_t copied) { progress.emplace_back(file, copied); }};
  const std::vector<std::string> selection = {
      "Documents",
      "Documents\\Work",
      "Desktop\\todo.txt",
      "ProgramData\\Vendor",
      "AbsPath:D:\\Windows.old\\Games\\Save",
      "AbsPath:D:\\Windows.old\\Games\\Save\\slot.sav",
      "AbsPath:D:\\Windows.old.000\\Users\\Old",
      "Registry:Software\\Vendor",
      "Registry:Software\\Missing",
      "AppData\\Local\\Vendor\\GPUCache",
      "Gone",
  };
  // Declared outside the block because the plan owns the export folder: the path is needed after
  // the plan has been destroyed, to show that the folder went with it.
  std::string exportFolder;
  {
    auto plan = gatherArchive(platform, source, selection, hooks);
    ASSERT_TRUE(plan) << plan.error().message();
    const std::string anna = kAnna;
    // Checked by count first, since operator[] in the next line would insert an empty entry for an
    // absent name and hide its absence.
    ASSERT_EQ(plan->entries.count("Registry/Vendor.reg"), 1u);
    std::string regFile = plan->entries["Registry/Vendor.reg"];
    // Profile items are named relative to the profile, so ProgramData, two levels above Anna's
    // folder, gets ../../ in front. An absolute folder goes in under its last part, Save/slot.sav,
    // and the same file selected by itself as slot.sav. Documents\Work adds no entry, because its
    // file already has the name Documents/Work/plan.txt.
    const std::map<std::string, std::string> expected = {
        {"Documents/notes.txt", anna + "\\Documents\\notes.txt"},
        {"Documents/Work/plan.txt", anna + "\\Documents\\Work\\plan.txt"},
        {"Desktop/todo.txt", anna + "\\Desktop\\todo.txt"},
        {"../../ProgramData/Vendor/cfg.ini", "D:\\Windows.old\\ProgramData\\Vendor\\cfg.ini"},
        {"Save/slot.sav", "D:\\Windows.old\\Games\\Save\\slot.sav"},
        {"slot.sav", "D:\\Windows.old\\Games\\Save\\slot.sav"},
        // Another old installation's profile is recorded as Anna's, where the restore puts her profile.
        {"Anna/keep.txt", "D:\\Windows.old.000\\Users\\Old\\keep.txt"},
        {"Registry/Vendor.reg", regFile},
    };
    EXPECT_EQ(plan->entries, expected);

    EXPECT_EQ(plan->manifest.oldUser, "Anna");
    EXPECT_EQ(plan->manifest.sourceOS, "Ferrywise Backup");
    EXPECT_FALSE(plan->manifest.createdAt.empty());
    EXPECT_TRUE(plan->manifest.regEntries.empty());
    EXPECT_TRUE(plan->manifest.targetSystem.is_null());
    // The manifest keeps the whole selection in its order, even items that gave no entry. Only
    // absolute paths change: the installation root becomes C:, and the other installation's
    // profile D:\Windows.old.000\Users\Old becomes C:\Users\Anna.
    std::vector<std::string> entries = selection;
    entries[4] = "AbsPath:C:\\Games\\Save";
    entries[5] = "AbsPath:C:\\Games\\Save\\slot.sav";
    entries[6] = "AbsPath:C:\\Users\\Anna";
    EXPECT_EQ(plan->manifest.fileEntries, entries);

    // One line is reported for each selected item, including those that give nothing, with 0 bytes
    // because gathering copies nothing.
    ASSERT_EQ(progress.size(), selection.size());
    for (size_t i = 0; i < selection.size(); ++i) {
      EXPECT_EQ(progress[i], std::make_pair("Сбор файлов: " + selection[i], int64_t{0}));
    }

    // Both spellings of Anna's folder become the one a restore rewrites: C:\Users\Anna.
    exportFolder = plan->exports.path();
    ASSERT_EQ(platform::parentPath(regFile), exportFolder);
    EXPECT_TRUE(platform::baseName(exportFolder).starts_with("FerrywiseExport_")) << exportFolder;
    auto text = regtext::decodeRegFileText(*platform.store->readWholeFile(regFile));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("[HKEY_CURRENT_USER\\Software\\Vendor]"), std::string::npos) << *text;
    // A .reg file doubles the backslashes inside values, and the C++ literal doubles them once
    // more, hence four here. The key line above is not escaped in the file and needs just two.
    EXPECT_NE(text->find("\"Docs\"=\"C:\\\\Users\\\\Anna\\\\Documents\""), std::string::npos) << *text;
    EXPECT_NE(text->find("\"Here\"=\"C:\\\\Users\\\\Anna\\\\X\""), std::string::npos) << *text;
    EXPECT_EQ(text->find("Windows.old"), std::string::npos) << *text;
    // The archive must not name the user who made it: Bob's home is put in by the restore, so an
    // export that already held it would be wrong for anyone else.
    EXPECT_EQ(text->find("Bob"), std::string::npos) << *text;
  }
  EXPECT_FALSE(platform.files->status(exportFolder)) << "the exports go with the plan";
  EXPECT_TRUE(leftoversIn(c.hostPath("Temp")).empty());
  EXPECT_FALSE(registry::LoadHive(platform, std::string(kAnna) + "\\NTUSER.DAT")) << "the mount was released";
  EXPECT_FALSE(registry::UnloadHive(platform));
}

TEST_F(TransferTest, AnArchiveOfTheLiveProfileNamesItUnderCUsers) {
  // Bob's profile lives on drive D; a restore elsewhere reads the archive as naming C:\Users\Bob.
  writeHive(d.hostPath("Profiles/Bob/NTUSER.DAT"), {{"Software\\Vendor", {{"Docs", "D:\\Profiles\\Bob\\Documents"}}}});
  d.writeFile("Profiles/Bob/Documents/a.txt", 1);
  // Replaces the fixture's platform with one whose home folder is on D:, before anything reads the
  // environment.
  platform = platformOnDrives(c, d, {{"USERPROFILE", "D:\\Profiles\\Bob"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}});
  TransferSource source{"D:\\Profiles\\Bob", "D:\\Profiles\\Bob", "C:"};
  // Source profile and home are the same path here, and that is the case this test is about.
  ASSERT_TRUE(source.live());
  TransferHooks hooks{[] { return false; }, [](const std::string&, int64_t) {}};

  auto plan = gatherArchive(platform, source, {"Registry:Software\\Vendor", "Documents"}, hooks);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->entries.count("Documents/a.txt"), 1u);
  ASSERT_EQ(plan->entries.count("Registry/Vendor.reg"), 1u);
  auto text = regtext::decodeRegFileText(*platform.store->readWholeFile(plan->entries["Registry/Vendor.reg"]));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[HKEY_CURRENT_USER\\Software\\Vendor]"), std::string::npos) << *text;
  // The value is rewritten from where the profile really lies, D:\Profiles\Bob, to C:\Users\Bob,
  // the form a restore can turn into its own user's folder.
  EXPECT_NE(text->find("\"Docs\"=\"C:\\\\Users\\\\Bob\\\\Documents\""), std::string::npos) << *text;
  EXPECT_EQ(plan->manifest.oldUser, "Bob");
}

}  // namespace
}  // namespace ferrywise::app

namespace ferrywise::app {
namespace {

// Sets a file's time from seconds since 1970. The file clock may count from another start, so the
// difference to the present is added to its own now: a target 100 seconds in the past becomes now
// minus 100. The result can be off by about a second, and a failure to set it is ignored.
void stamp(const std::string& hostPath, int64_t seconds) {
  std::error_code ignored;
  fs::last_write_time(hostPath, fs::file_time_type::clock::now() +
                                    std::chrono::seconds(seconds - std::time(nullptr)), ignored);
}

// A Documents\Report.docx written on the new PC in 2030 and one left there in 2015, under each policy.
TEST_F(TransferTest, FilesAlreadyOnThisPcAreReplacedOnlyAsThePolicySays) {
  // The values matter by their order: the incoming files lie between the two already here, so
  // Report.docx meets a newer file and Plan.docx an older one.
  constexpr int64_t k2019 = 1'560'000'000, k2030 = 1'900'000'000, k2015 = 1'430'000'000;
  // Called before each run, because a run changes Bob's files. It restores both contents and times
  // on both drives and removes the extra copy that the both policy makes.
  auto prepare = [&] {
    d.writeText("Windows.old/Users/Anna/Documents/Report.docx", "old pc 2019");
    stamp(d.hostPath("Windows.old/Users/Anna/Documents/Report.docx"), k2019);
    d.writeText("Windows.old/Users/Anna/Documents/Plan.docx", "old pc plan 2019");
    stamp(d.hostPath("Windows.old/Users/Anna/Documents/Plan.docx"), k2019);
    c.writeText("Users/Bob/Documents/Report.docx", "written here in 2030");
    stamp(c.hostPath("Users/Bob/Documents/Report.docx"), k2030);
    c.writeText("Users/Bob/Documents/Plan.docx", "stale here");
    stamp(c.hostPath("Users/Bob/Documents/Plan.docx"), k2015);
    fs::remove(c.hostPath("Users/Bob/Documents/Report (со старого ПК).docx"));
  };
  // A local reference that hides the fixture's member of the same name. One App serves the three
  // runs, so a policy set between them applies to the next.
  auto& app = makeApp();
  prepare();
  (void)app.StartRestoreOperation(kAnna, {"Documents"}, "direct", "", "", false);
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/Report.docx")), "written here in 2030")
      << "by default the newer file stays";
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/Plan.docx")), "old pc plan 2019");
  auto logs = shell.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "Оставлен файл, который уже был на этом ПК: C:\\Users\\Bob\\Documents\\Report.docx"),
            logs.end());

  ASSERT_FALSE(app.SetConflictPolicy("both"));
  prepare();
  (void)app.StartRestoreOperation(kAnna, {"Documents"}, "direct", "", "", false);
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/Report.docx")), "written here in 2030");
  // The file already here keeps its name, and the incoming one is written beside it with the
  // suffix before the extension.
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/Report (со старого ПК).docx")), "old pc 2019");

  ASSERT_FALSE(app.SetConflictPolicy("replace"));
  prepare();
  (void)app.StartRestoreOperation(kAnna, {"Documents"}, "direct", "", "", false);
  // Under this policy the time is not considered: the 2019 file replaces the one dated 2030.
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/Report.docx")), "old pc 2019");

  // An unknown word is refused with an error that repeats it, not mapped to some default.
  auto refused = app.SetConflictPolicy("overwrite");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), "неизвестный порядок для совпадающих файлов: overwrite");
}

}  // namespace
}  // namespace ferrywise::app

namespace ferrywise::app {
namespace {

// The running user's own profile is packed into an archive, never moved onto itself.
TEST_F(TransferTest, ADirectMoveOfTheRunningProfileOntoItselfIsRefused) {
  c.writeText("Users/Bob/Documents/mine.txt", "mine");
  auto& app = makeApp();
  // The source profile equals the USERPROFILE of the fixture, so each file would be its own
  // target. The operation is refused as a whole, with one message that goes both to the caller and
  // to the log.
  auto moved = app.StartRestoreOperation("C:\\Users\\Bob", {"Documents"}, "direct", "", "", false);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->message(), "Источник и назначение совпадают: выберите сохранение в .winbak");
  EXPECT_EQ(shell.logs().back(), "Источник и назначение совпадают: выберите сохранение в .winbak");
  EXPECT_EQ(readHostFile(c.hostPath("Users/Bob/Documents/mine.txt")), "mine");
  // The refusal comes before a journal is opened, so nothing has been written into the profile.
  EXPECT_FALSE(fs::exists(c.hostPath("Users/Bob/AppData/Local/Ferrywise"))) << "no journal";

  // The same profile and selection pass in backup mode, as the archive is written to
  // C:\out.winbak, outside the folder being read.
  auto packed = app.StartRestoreOperation("C:\\Users\\Bob", {"Documents"}, "backup", "C:\\out.winbak", "", false);
  EXPECT_FALSE(packed) << packed->message();
}

}  // namespace
}  // namespace ferrywise::app
