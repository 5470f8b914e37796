#include "registry/registry_ops.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/reg_text.h"
#include "support/hive_fixture.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"

namespace ferrywise::registry {
namespace {

using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;

// Answers with a scripted status and output, or fails to start; records every call.
class ScriptedTool final : public platform::RegistryTool {
 public:
  int status = 0;
  std::string output;
  bool startFails = false;
  mutable std::vector<std::vector<std::string>> calls;

  Result<platform::ProcessOutcome> run(const std::vector<std::string>& arguments) const override {
    calls.push_back(arguments);
    if (startFails) return Error("не удалось запустить reg.exe");
    platform::ProcessOutcome outcome;
    outcome.exitStatus = status;
    outcome.output = output;
    return outcome;
  }
};

TEST(RemapRegContent, RewritesTheMountKeyAndTheProfileFolderInEveryForm) {
  struct Case {
    const char* what;
    std::string text, oldProfile, newProfile, expected;
  };
  const Case cases[] = {
      {"empty text", "", "C:\\Users\\A", "C:\\Users\\B", ""},
      {"mount key only", "[HKEY_USERS\\FerrywiseTemp\\Software\\Vendor]\r\n\"Path\"=\"D:\\\\x\"", "", "",
       "[HKEY_CURRENT_USER\\Software\\Vendor]\r\n\"Path\"=\"D:\\\\x\""},
      {"three forms, trailing separator",
       "\"a\"=\"D:\\\\Windows.old\\\\Users\\\\Anna\\\\Documents\"\r\n\"b\"=\"D:/Windows.old/Users/Anna/x\"\r\n"
       "\"c\"=hex(2):44\r\n; D:\\Windows.old\\Users\\Anna",
       "D:\\Windows.old\\Users\\Anna\\", "C:\\Users\\Anna",
       "\"a\"=\"C:\\\\Users\\\\Anna\\\\Documents\"\r\n\"b\"=\"C:/Users/Anna/x\"\r\n\"c\"=hex(2):44\r\n; C:\\Users\\Anna"},
      {"folders equal but for case", "[HKEY_USERS\\FerrywiseTemp]\r\nC:\\Users\\Anna", "C:\\Users\\Anna",
       "c:\\users\\anna", "[HKEY_CURRENT_USER]\r\nC:\\Users\\Anna"},
      {"case-sensitive replacement", "\"p\"=\"c:\\\\users\\\\anna\\\\x\"", "C:\\Users\\Anna", "E:\\New",
       "\"p\"=\"c:\\\\users\\\\anna\\\\x\""},
      {"non-overlapping, left to right", "aaaa", "aa", "b", "bb"},
      {"other users' keys stay", "HKEY_USERS\\S-1-5-21\\Software", "", "", "HKEY_USERS\\S-1-5-21\\Software"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemapRegContent(c.text, c.oldProfile, c.newProfile), c.expected) << c.what;
}

TEST(RemapRegContent, RewritesSeveralFoldersInOnePass) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<PathRewrite> rewrites;
    std::string expected;
  };
  const Case cases[] = {
      {"an old installation's profile by both of its names",
       "[HKEY_USERS\\FerrywiseTemp\\Software\\V]\r\n\"a\"=\"C:\\\\Users\\\\Anna\\\\Documents\"\r\n"
       "\"b\"=\"D:\\\\Windows.old\\\\Users\\\\Anna\\\\X\"\r\n\"c\"=\"C:/Users/Anna/y\"\r\n; D:\\Windows.old\\Users\\Anna",
       {{"D:\\Windows.old\\Users\\Anna", "C:\\Users\\Bob"}, {"C:\\Users\\Anna", "C:\\Users\\Bob"}},
       "[HKEY_CURRENT_USER\\Software\\V]\r\n\"a\"=\"C:\\\\Users\\\\Bob\\\\Documents\"\r\n"
       "\"b\"=\"C:\\\\Users\\\\Bob\\\\X\"\r\n\"c\"=\"C:/Users/Bob/y\"\r\n; C:\\Users\\Bob"},
      {"a new folder that is another's old one is not rewritten again",
       "D:\\Old\\Users\\Anna\\x C:\\Users\\Anna\\y",
       {{"D:\\Old\\Users\\Anna", "C:\\Users\\Anna"}, {"C:\\Users\\Anna", "C:\\Users\\Bob"}},
       "C:\\Users\\Anna\\x C:\\Users\\Bob\\y"},
      {"the longest folder wins wherever it is listed", "C:\\Users\\Anna\\AppData\\z C:\\Users\\Anna\\w",
       {{"C:\\Users\\Anna", "E:\\A"}, {"C:\\Users\\Anna\\AppData", "F:\\Data"}},
       "F:\\Data\\z E:\\A\\w"},
      {"a rewrite equal but for case is left out, the others apply", "C:\\Users\\Anna D:\\Old",
       {{"C:\\Users\\Anna", "c:\\users\\anna"}, {"D:\\Old", "E:\\New"}, {"", "E:\\X"}},
       "C:\\Users\\Anna E:\\New"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemapRegContent(c.text, c.rewrites), c.expected) << c.what;
}

TEST(RegistryOps, LoadUnloadAndImportRunTheToolWithItsArguments) {
  TempDrive drive;
  drive.writeFile("old/Users/Anna/NTUSER.DAT", 10);
  drive.writeFile("tmp/a & b | c.reg", 10);
  auto platform = platformOn(drive, {});
  auto tool = std::make_shared<ScriptedTool>();
  platform.registryTool = tool;

  EXPECT_FALSE(LoadHive(platform, "C:\\old\\Users\\Anna\\NTUSER.DAT"));
  EXPECT_FALSE(UnloadHive(platform));
  EXPECT_FALSE(ImportRegFile(platform, "C:\\tmp\\a & b | c.reg"));
  const std::vector<std::vector<std::string>> expected = {
      {"load", "HKU\\FerrywiseTemp", "C:\\old\\Users\\Anna\\NTUSER.DAT"},
      {"unload", "HKU\\FerrywiseTemp"},
      {"import", "C:\\tmp\\a & b | c.reg"},
  };
  EXPECT_EQ(tool->calls, expected);
}

TEST(RegistryOps, FailuresQuoteTheToolsOutputAndKeepTheCause) {
  TempDrive drive;
  drive.writeFile("hive", 10);
  drive.writeFile("x.reg", 10);
  auto platform = platformOn(drive, {});
  auto tool = std::make_shared<ScriptedTool>();
  platform.registryTool = tool;

  auto missingHive = LoadHive(platform, "C:\\nowhere\\NTUSER.DAT");
  ASSERT_TRUE(missingHive);
  EXPECT_EQ(missingHive->message(), "файл куста не найден: C:\\nowhere\\NTUSER.DAT");
  auto missingReg = ImportRegFile(platform, "C:\\gone.reg");
  ASSERT_TRUE(missingReg);
  EXPECT_EQ(missingReg->message(), "reg файл не найден: C:\\gone.reg");
  EXPECT_TRUE(tool->calls.empty()) << "the tool never starts for a missing file";

  tool->status = 1;
  tool->output = "ERROR: Access is denied.\r\n";
  auto load = LoadHive(platform, "C:\\hive");
  ASSERT_TRUE(load);
  EXPECT_EQ(load->message(), "ошибка reg load (требуются права администратора): ERROR: Access is denied.\r\n (код завершения 1)");
  ASSERT_NE(load->cause(), nullptr);
  EXPECT_EQ(UnloadHive(platform)->message(), "ошибка reg unload: ERROR: Access is denied.\r\n (код завершения 1)");
  EXPECT_EQ(ImportRegFile(platform, "C:\\x.reg")->message(),
            "ошибка reg import: ERROR: Access is denied.\r\n (код завершения 1)");

  tool->startFails = true;
  EXPECT_EQ(UnloadHive(platform)->message(), "ошибка reg unload:  (не удалось запустить reg.exe)");
}

}  // namespace
}  // namespace ferrywise::registry

namespace ferrywise::registry {
namespace {

// The whole road of a key with the real tool: an old profile's hive mounted, a key exported and rewritten for
// the current user, imported into the current user's hive, read back.
TEST(RegistryOps, AnOldProfilesKeyArrivesInTheCurrentUsersHive) {
  TempDrive drive;
  drive.makeDir("Temp");
  drive.makeDir("Users/Bob");
  ferrywise::testing::writeHive(
      drive.hostPath("Windows.old/Users/Anna/NTUSER.DAT"),
      {{"Software\\Vendor & Co|App", {{"Folder", "C:\\Users\\Anna\\Documents\\Работа"}, {"", "default"}}},
       {"Software\\Vendor & Co|App\\Sub", {{"Slash", "C:/Users/Anna/x"}}},
       {"Software\\Other", {{"Keep", "1"}}}});
  auto platform = platformOn(drive, {{"USERPROFILE", "C:\\Users\\Bob"}, {"TEMP", "C:\\Temp"}});

  ASSERT_FALSE(LoadHive(platform, "C:\\Windows.old\\Users\\Anna\\NTUSER.DAT"));
  auto taken = LoadHive(platform, "C:\\Windows.old\\Users\\Anna\\NTUSER.DAT");
  ASSERT_TRUE(taken) << "the mount key holds one hive at a time";
  EXPECT_EQ(taken->message().rfind("ошибка reg load (требуются права администратора): ERROR: ", 0), 0u);

  auto exported =
      ExportAppKey(platform, "Software\\Vendor & Co|App", "C:\\Temp\\key.reg", "C:\\Users\\Anna", "C:\\Users\\Bob");
  ASSERT_FALSE(exported) << exported->message();
  auto missingKey = ExportAppKey(platform, "Software\\Nothing", "C:\\Temp\\none.reg", "", "");
  ASSERT_TRUE(missingKey);
  EXPECT_EQ(missingKey->message().rfind("ошибка экспорт ветки HKU\\FerrywiseTemp\\Software\\Nothing: ERROR: ", 0), 0u)
      << missingKey->message();
  ASSERT_FALSE(UnloadHive(platform));
  EXPECT_TRUE(UnloadHive(platform)) << "nothing is mounted any more";

  std::ifstream file(drive.hostPath("Temp/key.reg"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  auto text = platform::decodeRegFileText(bytes);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[HKEY_CURRENT_USER\\Software\\Vendor & Co|App]"), std::string::npos) << *text;
  EXPECT_NE(text->find("\"Folder\"=\"C:\\\\Users\\\\Bob\\\\Documents\\\\Работа\""), std::string::npos) << *text;
  EXPECT_NE(text->find("\"Slash\"=\"C:/Users/Bob/x\""), std::string::npos) << *text;
  EXPECT_EQ(text->find("Anna"), std::string::npos);

  ASSERT_FALSE(ImportRegFile(platform, "C:\\Temp\\key.reg"));
  auto key = platform.registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Vendor & Co|App");
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*(*key)->readString("Folder"), "C:\\Users\\Bob\\Documents\\Работа");
  EXPECT_EQ(*(*key)->readString(""), "default");
  auto sub = platform.registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Vendor & Co|App\\Sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(*(*sub)->readString("Slash"), "C:/Users/Bob/x");
  EXPECT_FALSE(platform.registry->openKey(platform::RegistryHive::CurrentUser, "Software\\Other"))
      << "only the exported key travels";
}

TEST(RegistryOps, RewriteKeepsTheTextOfFilesWithoutAMark) {
  TempDrive drive;
  auto platform = platformOn(drive, {});
  drive.writeText("utf8.reg", "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_USERS\\FerrywiseTemp\\Software\\Я]\r\n"
                              "\"p\"=\"D:\\\\Old\\\\Я\"\r\n");
  ASSERT_FALSE(rewriteRegFile(platform, "C:\\utf8.reg", "D:\\Old", "C:\\New"));
  std::ifstream file(drive.hostPath("utf8.reg"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), {});
  auto text = platform::decodeRegFileText(bytes);
  ASSERT_TRUE(text);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "written back as the tool writes";
  EXPECT_EQ(*text, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Я]\r\n"
                   "\"p\"=\"C:\\\\New\\\\Я\"\r\n");

  auto missing = rewriteRegFile(platform, "C:\\none.reg", "", "");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message().rfind("ошибка чтения reg файла C:\\none.reg: ", 0), 0u);
}

}  // namespace
}  // namespace ferrywise::registry
