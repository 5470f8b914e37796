/*
 * Calls App the way the page does and checks what comes back, with no real Windows drives or
 * dialogs behind it. TempDrive folders stand in for the drive letters through platformOn, and a
 * FakeShell handed to startup answers the dialogs from its preset answer. The fake also records
 * what App asked for, so a test first makes the call and then reads shell.dialogs or shell.events.
 * Refusals are compared by their full message text. The last two tests go over HTTP to the
 * loopback port App opens.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "support/fake_shell.h"
#include "support/http_client.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

using ferrywise::testing::HttpClient;
using ferrywise::testing::HttpFields;
using ferrywise::testing::FakeShell;
using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;

// Gives a test a C: drive whose contents agree with USERPROFILE. The shell is not attached here: a
// test that needs dialogs or events calls app.startup(&shell) itself, which lets
// DriveAndSourceQueries check the state before startup.
class AppTest : public ::testing::Test {
 protected:
  AppTest() : app(platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}})) {
    drive.makeDir("Users/Bob");
    drive.makeDir("Windows.old");
    // The file lies one folder below Picked, so a size of 2048 for Picked shows that the tree adds
    // up its subfolders.
    drive.writeFile("Picked/Sub/data.bin", 2048);
  }
  // Declaration order matters: app is built from drive and is handed a pointer to shell, so both
  // come before it and are destroyed after it.
  TempDrive drive;
  FakeShell shell;
  App app;
};

TEST_F(AppTest, WinbakDialogsAskWithTheirTitlesAndFilters) {
  app.startup(&shell);
  shell.answer = "C:\\Backups\\old.winbak";
  EXPECT_EQ(*app.OpenWinbakDialog(), "C:\\Backups\\old.winbak");
  ASSERT_EQ(shell.dialogs.size(), 1u);
  // This reference points into shell.dialogs, so everything is read through it before the next
  // dialog adds a record.
  const auto& open = shell.dialogs[0];
  EXPECT_EQ(open.kind, "open-file");
  EXPECT_EQ(open.request.title, "Выберите файл резервной копии");
  EXPECT_EQ(open.request.defaultDirectory, "");
  ASSERT_EQ(open.request.filters.size(), 2u);
  EXPECT_EQ(open.request.filters[0].displayName, "Файлы резервных копий (*.winbak)");
  EXPECT_EQ(open.request.filters[0].pattern, "*.winbak");
  EXPECT_EQ(open.request.filters[1].displayName, "Все файлы (*.*)");
  EXPECT_EQ(open.request.filters[1].pattern, "*.*");

  // An empty answer is a cancelled dialog. It comes back as a successful empty string, not as an
  // error.
  shell.answer = "";
  EXPECT_EQ(*app.SaveWinbakDialog(), "");
  const auto& save = shell.dialogs[1];
  EXPECT_EQ(save.kind, "save-file");
  EXPECT_EQ(save.request.title, "Сохранить резервную копию как");
  EXPECT_EQ(save.request.defaultFilename, "Ferrywise_Backup.winbak");
  ASSERT_EQ(save.request.filters.size(), 1u);
  EXPECT_EQ(save.request.filters[0].pattern, "*.winbak");
}

TEST_F(AppTest, FolderDialogsStartInTheHomeFolder) {
  app.startup(&shell);
  shell.answer = "C:\\Restore";
  EXPECT_EQ(*app.BrowseFolderDialog(), "C:\\Restore");
  EXPECT_EQ(shell.dialogs[0].kind, "open-folder");
  EXPECT_EQ(shell.dialogs[0].request.title, "Выберите папку для восстановления");
  EXPECT_EQ(shell.dialogs[0].request.defaultDirectory, "C:\\Users\\Bob");
}

// The result has two layers: the outer one fails when the dialog itself fails, the inner one is
// empty when the user cancels. The three parts of the test walk through picked, cancelled and
// failed.
TEST_F(AppTest, BrowseCustomFolderBuildsTheTreeOrReportsNothing) {
  app.startup(&shell);
  // The trailing backslash is there on purpose: the row must come out as AbsPath:C:\Picked,
  // without it.
  shell.answer = "C:\\Picked\\";
  auto picked = app.BrowseCustomFolder();
  ASSERT_TRUE(picked);
  ASSERT_TRUE(picked->has_value());
  EXPECT_EQ((*picked)->RelPath, "AbsPath:C:\\Picked");
  EXPECT_EQ((*picked)->Name, "Пользовательская папка: C:\\Picked");
  EXPECT_EQ((*picked)->Size, 2048);
  EXPECT_EQ(shell.dialogs[0].request.title, "Выберите папку для добавления в бэкап");
  EXPECT_EQ(shell.dialogs[0].request.defaultDirectory, "C:\\Users\\Bob");

  shell.answer = "";
  auto cancelled = app.BrowseCustomFolder();
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());

  // The shell's own error text must reach the caller unchanged.
  shell.fail = true;
  auto failed = app.BrowseCustomFolder();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "диалог не открылся");
}

// Runs without startup: these queries need the platform alone, while a dialog needs the shell.
TEST_F(AppTest, DriveAndSourceQueries) {
  EXPECT_EQ(*app.GetAvailableDrives(), std::vector<std::string>{"C:\\"});
  EXPECT_EQ(*app.AutoDetectWindowsOld(), std::vector<std::string>{"C:\\Windows.old"});
  EXPECT_EQ(*app.GetCurrentUserPath(), "C:\\Users\\Bob");
  // Dialogs before the shell has started fail instead of crashing.
  EXPECT_FALSE(app.BrowseFolderDialog());
}

TEST(AppWithoutProfile, CurrentUserPathFailsWhenUnknown) {
  TempDrive drive;
  // No variables are set, so there is no USERPROFILE to answer from, and the one drive is D.
  App app(platformOn(drive, {}, 'D'));
  auto path = app.GetCurrentUserPath();
  ASSERT_FALSE(path);
  EXPECT_FALSE(path.error().message().empty());
  // No C: drive at all: the drives there are are searched, and an empty one holds nothing.
  auto detected = app.AutoDetectWindowsOld();
  // Finding nothing is a success with an empty list, so the page can tell it from a failed search.
  ASSERT_TRUE(detected);
  EXPECT_TRUE(detected->empty());
}

TEST(AppOnTwoDrives, DetectionLogsEveryOldInstallationAndReturnsTheNewestFirst) {
  TempDrive c, d;
  c.makeDir("Users/Bob");
  c.makeDir("Windows");
  d.makeDir("Users/Anna");
  d.makeDir("Windows");
  // The ampersand and angle brackets tell the two outputs apart: the returned path keeps them raw,
  // the log line carries them HTML-escaped.
  d.makeDir("Windows.old & <b>");
  std::filesystem::last_write_time(d.root(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  App app(platformOn({{'C', &c}, {'D', &d}}, {{"USERPROFILE", "C:\\Users\\Bob"}, {"SystemDrive", "C:"}}));
  FakeShell shell;
  app.startup(&shell);
  auto detected = app.AutoDetectWindowsOld();
  ASSERT_TRUE(detected);
  EXPECT_EQ(*detected, (std::vector<std::string>{"D:\\Windows.old & <b>", "D:\\"}));
  // Payloads are JSON text, hence the inner quotes and the doubled backslashes inside the raw
  // strings.
  EXPECT_EQ(shell.events, (std::vector<std::pair<std::string, std::string>>{
                              {"log", R"("Найдена старая установка Windows: D:\\Windows.old &amp; &lt;b&gt;")"},
                              {"log", R"("Найдена старая установка Windows: D:\\")"}}));
}

TEST_F(AppTest, ScansReportProgressAndKeepTheLastGoodResult) {
  app.startup(&shell);
  drive.writeFile("Windows.old/Users/Anna/Documents/a.txt", 12);
  auto scanned = app.ScanOldSystem("C:\\Windows.old");
  ASSERT_TRUE(scanned) << scanned.error().message();
  ASSERT_EQ(scanned->Profiles.size(), 1u);
  std::string json = app.lastScannedSystemJSON();
  // rfind with position 0 is a prefix test. The root was passed as C:\Windows.old and is stored
  // with a closing backslash.
  EXPECT_EQ(json.rfind(R"({"rootPath":"C:\\Windows.old\\","profiles":[{"username":"Anna")", 0), 0u) << json;
  ASSERT_FALSE(shell.events.empty());
  EXPECT_EQ(shell.events.front(),
            (std::pair<std::string, std::string>{"scan-progress", "\"Анализ пользовательской папки: Desktop...\""}));
  EXPECT_EQ(shell.events.back().second, "\"Сканирование корня диска на наличие несистемных папок...\"");

  // An empty path makes the scan fail after a good one, which shows that the stored JSON is
  // replaced on success and not cleared at the start.
  auto failed = app.ScanOldSystem("");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "пустой путь");
  EXPECT_EQ(app.lastScannedSystemJSON(), json) << "a failed scan leaves the last result in place";

  auto live = app.ScanLiveSystem();
  ASSERT_TRUE(live) << live.error().message();
  EXPECT_EQ(live->RootPath, "C:\\");
  // Anna's profile below Windows.old must not be counted as a profile of the running system.
  ASSERT_EQ(live->Profiles.size(), 1u);
  EXPECT_EQ(live->Profiles[0].Username, "Bob");
  EXPECT_TRUE(live->Profiles[0].IsLive);
  EXPECT_TRUE(live->Profiles[0].HasHive);
  EXPECT_NE(app.lastScannedSystemJSON(), json);
}

// A path the page sends that Windows cannot name is answered at once, before anything starts; a NUL cut a
// host path short at its parent folder, and a scan below it never ended.
TEST_F(AppTest, PathsFromThePageAreRefusedAtTheDoor) {
  app.startup(&shell);
  // A real file at the source, so a refusal cannot be put down to a missing folder.
  drive.writeFile("Users/Tester/Documents/a.txt", 10);
  // The explicit length keeps the NUL: 16 characters up to the last backslash, the NUL, then 4 for
  // .txt make 21. Without it the string would end at the NUL.
  const std::string nul = std::string("C:\\Users\\Tester\\\0.txt", 21);
  const std::string nulShown = "недопустимый путь C:\\Users\\Tester\\␀.txt: путь содержит управляющий символ";
  // A Status is true when it holds an error. Success is turned into a word of its own, so a call
  // that wrongly goes through shows up as a plain text mismatch.
  auto messageOf = [](const Status& status) { return status ? status->message() : std::string("успех"); };
  struct Case {
    const char* what;
    std::function<Status()> call;
    std::string error;
  };
  // The calls are stored as functions and run in the loop below. The expected texts show how
  // unprintable input is made visible: NUL as ␀, byte 1 as ␁, and a byte that is not UTF-8 as
  // U+FFFD.
  const Case cases[] = {
      {"a scan", [&] { auto r = app.ScanOldSystem(nul); return r ? Status() : r.error(); }, nulShown},
      {"the source of a transfer",
       [&] { return app.StartRestoreOperation(nul, {"Documents"}, "direct", "", "", false); }, nulShown},
      {"a selection path",
       [&] {
         // Six characters with the NUL in fifth place. The good row before it does not save the
         // selection: one bad path refuses the whole operation.
         return app.StartRestoreOperation("C:\\Users\\Tester", {"Documents", std::string("Docs\0x", 6)}, "direct", "",
                                          "", false);
       },
       "недопустимый путь Docs␀x: путь содержит управляющий символ"},
      {"an absolute selection path",
       [&] { return app.StartRestoreOperation("C:\\Users\\Tester", {"AbsPath:D:\\a?"}, "direct", "", "", false); },
       "недопустимый путь D:\\a?: недопустимый символ «?» в имени"},
      {"a registry row",
       [&] {
         // Nineteen characters: 9 for the prefix, 8 for Software, the backslash and the NUL.
         // Registry rows are checked like file paths.
         return app.StartRestoreOperation("C:\\Users\\Tester", {std::string("Registry:Software\\\0", 19)}, "direct", "",
                                          "", false);
       },
       "недопустимый путь Registry:Software\\␀: путь содержит управляющий символ"},
      {"the archive of a transfer",
       [&] {
         // CON is a reserved device name in Windows even with an extension after it.
         return app.StartRestoreOperation("C:\\Users\\Tester", {"Documents"}, "backup", "C:\\CON.winbak", "", false);
       },
       "недопустимый путь C:\\CON.winbak: зарезервированное имя устройства «CON»"},
      {"the archive of a restore", [&] { return app.RestoreFromWinbak("C:\\b\x01.winbak", "", "", false); },
       "недопустимый путь C:\\b␁.winbak: путь содержит управляющий символ"},
      {"the target of a restore", [&] { return app.RestoreFromWinbak("C:\\b.winbak", "C:\\Users\\Bob.", "", false); },
       "недопустимый путь C:\\Users\\Bob.: имя оканчивается точкой или пробелом"},
      {"archive information",
       [&] { auto r = app.ReadBackupInfo("C:\\b\xFF.winbak"); return r ? Status() : r.error(); },
       "недопустимый путь C:\\b\uFFFD.winbak: путь не в кодировке UTF-8"},
      {"a report", [&] { return app.OpenReport("C:\\r|.html"); },
       "недопустимый путь C:\\r|.html: недопустимый символ «|» в имени"},
  };
  for (const auto& c : cases) EXPECT_EQ(messageOf(c.call()), c.error) << c.what;
  // Checked once after the loop, so an event from whichever call would fail it.
  EXPECT_TRUE(shell.events.empty()) << "nothing started: no log, no progress, no scan status";
  EXPECT_EQ(app.lastScannedSystemJSON(), "");
}

TEST_F(AppTest, LoopbackEndpointServesTheLanTree) {
  app.startup(&shell);
  int port = app.lanTargetPort();
  ASSERT_GT(port, 0);
  HttpClient client(port);
  HttpFields token{{"X-Ferrywise-Token", "test-token"}};

  // Until a tree is set the endpoint answers 204 with no body, yet still sends the type and origin
  // headers.
  auto empty = client.get("/lan-target-system", token);
  ASSERT_EQ(empty.status, 204) << empty.failure;
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.header("Content-Type"), "application/json; charset=utf-8");
  // The allowed origin is the page's, on port 4242, not this endpoint's own port: the page reads
  // the answer across origins.
  EXPECT_EQ(empty.header("Access-Control-Allow-Origin"), "http://127.0.0.1:4242");

  const std::string tree = R"({"rootPath":"C:\\","profiles":[]})";
  app.setLanTargetJSON(tree);
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    // Here the token travels in the query instead of the header; both ways are accepted.
    auto answer = client.send(method, "/lan-target-system?token=test-token");
    ASSERT_EQ(answer.status, 200) << method << " " << answer.failure;
    EXPECT_EQ(answer.body, tree) << method;
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
  }
  // With a valid token an unknown path gives 404, not the guard's 403.
  EXPECT_EQ(client.get("/other", token).status, 404);
}

TEST_F(AppTest, LoopbackEndpointStandsBehindTheSessionGuard) {
  app.startup(&shell);
  int port = app.lanTargetPort();
  ASSERT_GT(port, 0);
  std::string self = "127.0.0.1:" + std::to_string(port);
  struct Case {
    const char* what;
    HttpFields headers;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"no token", {}, "/lan-target-system", 403},
      {"wrong token", {{"X-Ferrywise-Token", "wrong"}}, "/lan-target-system", 403},
      {"wrong query token", {}, "/lan-target-system?token=wrong", 403},
      {"foreign host", {{"X-Ferrywise-Token", "test-token"}, {"Host", "evil.example"}}, "/lan-target-system", 403},
      {"foreign host, query token", {{"Host", "evil.example:" + std::to_string(port)}},
       "/lan-target-system?token=test-token", 403},
      {"the page's port as host", {{"X-Ferrywise-Token", "test-token"}, {"Host", "127.0.0.1:4242"}},
       "/lan-target-system", 403},
      {"foreign origin", {{"Origin", "http://evil.example"}}, "/lan-target-system?token=test-token", 403},
      {"the page's origin", {{"Origin", "http://127.0.0.1:4242"}}, "/lan-target-system?token=test-token", 204},
      {"localhost host", {{"Host", "localhost:" + std::to_string(port)}}, "/lan-target-system?token=test-token", 204},
      {"own host", {{"Host", self}, {"X-Ferrywise-Token", "test-token"}}, "/lan-target-system", 204},
  };
  for (const auto& c : cases) {
    // A new client for each case, so no connection or header carries over from the one before.
    auto answer = HttpClient(port).get(c.target, c.headers);
    EXPECT_EQ(answer.status, c.status) << c.what << " " << answer.failure;
    if (c.status == 403) {
      EXPECT_TRUE(answer.body.empty()) << c.what;
    }
  }
}

}  // namespace
}  // namespace ferrywise::app
