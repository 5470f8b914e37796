// Restoring an archive the way the page does: App's operations with the events they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "app/app.h"
#include "backup/backup.h"
#include "regtext/reg_text.h"
#include "shell/rpc_table.h"
#include "support/archive_fixture.h"
#include "support/fake_shell.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

using namespace ferrywise::testing;

// Puts the .reg header line, a blank line and a closing CRLF around the body, then encodes the
// text as a registry file. Lines inside the body must carry their own CRLF.
std::string regFile(const std::string& body) {
  return regtext::encodeRegFileText("Windows Registry Editor Version 5.00\r\n\r\n" + body + "\r\n");
}

// Gives each test a fresh App on a temporary drive that stands for C:, with Bob as the current
// profile. Messages sent by App land in the fake shell, so tests can check both the returned error
// and what the page would see. Tests name the same file in two ways: C:\Users\Bob\x for App,
// Users/Bob/x for the drive helpers.
class WinbakTest : public ::testing::Test {
 protected:
  WinbakTest()
      : app(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}})) {
    // These folders back the USERPROFILE and TEMP values given above, so they are created before
    // startup runs.
    drive.makeDir("Users/Bob");
    drive.makeDir("Temp");
    app.startup(&shell);
  }

  // Declaration order matters: app is built from drive, and it is destroyed first, while the drive
  // and the shell whose address it received still exist.
  TempDrive drive;
  FakeShell shell;
  App app;
};

TEST_F(WinbakTest, RestoresFilesAndImportsRegistryKeysRewrittenForThisProfile) {
  backup::Manifest manifest;
  // The old user differs from the profile being restored to, which is what makes the path
  // rewriting below visible: Anna in the archive has to become Bob in the registry.
  manifest.oldUser = "Anna";
  manifest.sourceOS = "Ferrywise Backup";
  manifest.fileEntries = {"Documents", "Registry:Software\\App"};
  // The ampersand in the archive name is there for the log check below, where it must arrive
  // escaped as &amp;.
  writeArchive(app.platform(), "C:\\a & b.winbak",
               {{"manifest.json", backup::manifestToJson(manifest).dump(2)},
                {"Documents/a.txt", "a"},
                {"Registry/App.reg",
                 regFile("[HKEY_CURRENT_USER\\Software\\App]\r\n\"Folder\"=\"C:\\\\Users\\\\Anna\\\\Documents\"\r\n")},
                {"Registry/Evil.reg", regFile("[HKEY_LOCAL_MACHINE\\Software\\Evil]\r\n\"x\"=\"y\"\r\n")}},
               "pw");

  // The key the manifest does not list is left out and named, so the restore does not call itself a success.
  auto restored = app.RestoreFromWinbak("C:\\a & b.winbak", "", "pw", true);
  // The result holds an error when something went wrong, so a restore with omissions has a value
  // here even though files were written.
  ASSERT_TRUE(restored);
  // The three files are a.txt, App.reg and Evil.reg; manifest.json is not counted. Evil.reg
  // therefore appears on both sides: unpacked as a file, and skipped as a registry key.
  EXPECT_EQ(restored->message(), "Восстановлено с пропусками: восстановлено файлов 3, пропущено 1");
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/a.txt")), "a");
  auto key = app.platform().registry->openKey(platform::RegistryHive::CurrentUser, "Software\\App");
  ASSERT_TRUE(key) << key.error().message();
  // The backslashes are escaped twice in the archive text, once for C++ and once for the .reg
  // format, so the imported value has single ones.
  EXPECT_EQ(*(*key)->readString("Folder"), "C:\\Users\\Bob\\Documents");

  auto lines = shell.logs();
  // Stops the test before the fixed indexes up to lines[6] could read past the end.
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Восстановление из архива: C:\\a &amp; b.winbak");
  // The destination argument was empty, so the restore falls back to the current user's profile.
  EXPECT_EQ(lines[1], "Папка назначения: C:\\Users\\Bob");
  EXPECT_EQ(lines[2], "Пропущено: HKEY_LOCAL_MACHINE\\Software\\Evil — раздел реестра не указан в манифесте архива и "
                      "не импортируется");
  EXPECT_EQ(lines[3], "Восстановление из .winbak завершено!");
  EXPECT_EQ(lines[4], "Проверено: 3, не совпало: 0, пропущено: 1");
  EXPECT_EQ(lines[5], "Восстановлено с пропусками: восстановлено файлов 3, пропущено 1");
  EXPECT_NE(lines[6].find("Ferrywise_Report.html"), std::string::npos) << lines[6];
  std::string report = readHostFile(drive.hostPath("Temp/Ferrywise_Report.html"));
  EXPECT_NE(report.find("HKEY_LOCAL_MACHINE\\Software\\Evil — раздел реестра не указан"), std::string::npos);
  EXPECT_NE(report.find("<div class=\"value\">3</div><div class=\"label\">Проверено</div>"), std::string::npos);

  // Workers unpack concurrently, so numbers and names pair up in any order.
  std::set<std::string> unpacked, imported;
  for (const auto& text : shell.progress()) {
    // Keeps only the counter and drops the file name after the bracket. A message without a
    // bracket would give npos + 1, which is 0, and so an empty string that fails the comparison
    // below.
    if (text.rfind("Распаковка [", 0) == 0) unpacked.insert(text.substr(0, text.find(']') + 1));
    if (text.rfind("Импорт реестра: ", 0) == 0) imported.insert(text);
  }
  EXPECT_EQ(unpacked, (std::set<std::string>{"Распаковка [1 / 3]", "Распаковка [2 / 3]", "Распаковка [3 / 3]"}));
  // The refused Evil file is announced too: its progress message is sent whether or not its key
  // ends up imported.
  EXPECT_EQ(imported, (std::set<std::string>{"Импорт реестра: Ferrywise_App.reg", "Импорт реестра: Ferrywise_Evil.reg"}));

  // Nothing of the restore stays in the temporary folder.
  for (const auto& entry : std::filesystem::directory_iterator(drive.hostPath("Temp"))) {
    // The report checked above also lives in this folder, so the test looks for leftover names
    // instead of expecting the folder to be empty.
    EXPECT_EQ(entry.path().filename().string().find("FerrywiseRestore_"), std::string::npos) << entry.path();
  }
}

TEST_F(WinbakTest, WrongPasswordIsLoggedAndReturned) {
  writeArchive(app.platform(), "C:\\in.winbak", {{"a.txt", "a"}}, "pw");
  auto failed = app.RestoreFromWinbak("C:\\in.winbak", "C:\\Users\\Bob", "nope", false);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message(), "неверный пароль");
  EXPECT_EQ(failed->kind(), ErrorKind::WrongPassword);
  auto lines = shell.logs();
  // The exact count shows that the error is the last line: no completion, totals or report message
  // follows a failed restore.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Ошибка восстановления: неверный пароль");
}

TEST_F(WinbakTest, AResumedRestoreSaysWhatItFoundDoneAndCleared) {
  writeArchive(app.platform(), "C:\\in.winbak", {{"Documents/a.txt", "a"}, {"Documents/b.txt", "b"}, {"c.txt", "c"}});
  // An earlier run that got through two entries and was killed with a temporary file beside its targets.
  std::atomic<int> calls{0};
  auto cut = backup::RestoreFromBackup(app.platform(), "C:\\in.winbak", "C:\\Users\\Bob", "",
                                       [&](const std::string&, int, int) { return ++calls <= 2; });
  ASSERT_TRUE(cut.error);
  // Which two of the three entries were finished is left open, since the order is not fixed; the
  // later checks hold for any pair.
  ASSERT_EQ(cut.restored, 2);
  drive.writeText("Users/Bob/Documents/~ferrywise-00000000000000ff.part", "torn");

  // Uses the same archive and destination as the interrupted run, so its finished entries can be
  // recognised. Entries skipped because they are already done do not count as omissions: unlike in
  // the first test, no error is returned.
  auto restored = app.RestoreFromWinbak("C:\\in.winbak", "C:\\Users\\Bob", "", false);
  ASSERT_FALSE(restored) << restored->message();
  auto lines = shell.logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Удалено временных файлов прерванного восстановления: 1"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Уже восстановлено ранее, пропущено: 2"), lines.end());
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/a.txt")), "a");
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/b.txt")), "b");
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/c.txt")), "c");
  EXPECT_FALSE(hostFileExists(drive.hostPath("Users/Bob/Documents/~ferrywise-00000000000000ff.part")));
}

TEST_F(WinbakTest, ReadBackupInfoAnswersTheManifestOverRpc) {
  backup::Manifest manifest;
  manifest.createdAt = "2026-12-15T10:00:00Z";
  manifest.oldUser = "Anna";
  manifest.sourceOS = "Ferrywise Backup";
  manifest.fileEntries = {"Documents"};
  writeArchive(app.platform(), "C:\\in.winbak", {{"manifest.json", backup::manifestToJson(manifest).dump(2)}});
  shell::RpcTable table(app);
  auto answer = table.call("ReadBackupInfo", Json::array({"C:\\in.winbak"}));
  ASSERT_TRUE(answer);
  // Compares the whole text, so field order is part of the contract, and a list that was left
  // unset is sent as null, not as an empty array.
  EXPECT_EQ(answer->dump(),
            "{\"result\":{\"createdAt\":\"2026-12-15T10:00:00Z\",\"oldUser\":\"Anna\",\"sourceOS\":\"Ferrywise "
            "Backup\",\"fileEntries\":[\"Documents\"],\"regEntries\":null}}");
  auto missing = table.call("ReadBackupInfo", Json::array({"C:\\none.winbak"}));
  // A failed operation still yields an answer; the failure travels inside it under "error". Only
  // the start of the message is compared, leaving the reason after the colon open.
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["error"].get<std::string>().rfind("ошибка открытия архива C:\\none.winbak: ", 0), 0u);
}

}  // namespace
}  // namespace ferrywise::app

namespace ferrywise::app {
namespace {

// A restore over files already in the profile: one written here later than the archive stays (and is named),
// an older one is replaced, one that already holds the entry's data is left alone.
TEST_F(WinbakTest, FilesAlreadyInTheProfileAreReplacedOnlyWhenOlder) {
  backup::Manifest manifest;
  manifest.oldUser = "Anna";
  manifest.fileEntries = {"Documents"};
  // The time is in nanoseconds. The int64_t factor keeps the multiplication out of int, where
  // 1.56e18 would overflow.
  writeArchive(app.platform(), "C:\\in.winbak",
               {{"manifest.json", backup::manifestToJson(manifest).dump(2)},
                {"Documents/Report.docx", "from the archive"},
                {"Documents/Plan.docx", "plan from the archive"},
                {"Documents/Same.txt", "same"}},
               "", int64_t{1'560'000'000} * 1'000'000'000);  // packed in 2019
  // Writes the file first, since writing would reset its time, then sets the time from Unix
  // seconds. The file clock may count from another epoch, so the offset from now is applied to its
  // own now: with the current time at 1'800'000'000, a target of 1'900'000'000 becomes now plus
  // 100'000'000 seconds.
  auto at = [&](const char* relative, const std::string& text, int64_t seconds) {
    drive.writeText(relative, text);
    std::filesystem::last_write_time(drive.hostPath(relative),
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::seconds(seconds - std::time(nullptr)));
  };
  // The times lie on both sides of the archive's 1'560'000'000: Report is newer, Plan and Same are
  // older, and Same already has the entry's text.
  at("Users/Bob/Documents/Report.docx", "written here in 2030", 1'900'000'000);
  at("Users/Bob/Documents/Plan.docx", "stale plan", 1'430'000'000);
  at("Users/Bob/Documents/Same.txt", "same", 1'430'000'000);

  auto restored = app.RestoreFromWinbak("C:\\in.winbak", "", "", false);
  // Keeping a newer local file is a normal outcome, reported in the log but not returned as an
  // error.
  ASSERT_FALSE(restored) << restored->message();
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/Report.docx")), "written here in 2030");
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/Plan.docx")), "plan from the archive");
  auto lines = shell.logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Оставлен файл, который уже был на этом ПК: C:\\Users\\Bob\\Documents\\Report.docx"),
            lines.end());

  // An entry without a time cannot be called older: with nothing to tell, both files are kept.
  writeArchive(app.platform(), "C:\\untimed.winbak",
               {{"manifest.json", backup::manifestToJson(manifest).dump(2)}, {"Documents/Plan.docx", "untimed plan"}});
  ASSERT_FALSE(app.RestoreFromWinbak("C:\\untimed.winbak", "", "", false));
  // Plan.docx still holds the text from the first restore; the untimed copy goes beside it, with
  // the suffix placed before the extension.
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/Plan.docx")), "plan from the archive");
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/Plan (со старого ПК).docx")), "untimed plan");

  // The policy stays set on app for the next restore. The same archive that left Report.docx alone
  // earlier now also adds its own version under the suffixed name, and the local file remains
  // unchanged.
  ASSERT_FALSE(app.SetConflictPolicy("both"));
  ASSERT_FALSE(app.RestoreFromWinbak("C:\\in.winbak", "", "", false));
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/Report (со старого ПК).docx")), "from the archive");
  EXPECT_EQ(readHostFile(drive.hostPath("Users/Bob/Documents/Report.docx")), "written here in 2030");
}

}  // namespace
}  // namespace ferrywise::app
