#include "scanner/deep_scan.h"

#include <gtest/gtest.h>

#include "support/fake_registry.h"
#include "support/fault_file_system.h"
#include "support/hive_fixture.h"
#include "support/test_platform.h"
#include "support/temp_drive.h"
#include "support/tree_lookup.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::idsOf;
using ferrywise::testing::itemWithId;

using platform::RegistryHive;
using ferrywise::testing::FakeRegistry;
using ferrywise::testing::TempDrive;

// Reports success for whatever it is asked to do and mounts nothing. The scan therefore goes on as
// if the old hive were loaded and reads the values the fixture placed under the mount name in
// FakeRegistry.
class AcceptingTool final : public platform::RegistryTool {
 public:
  Result<platform::ProcessOutcome> run(const std::vector<std::string>&) const override {
    platform::ProcessOutcome outcome;
    outcome.exitStatus = 0;
    return outcome;
  }
};

// An old installation on drive D: under "old": Anna has a hive, Bob has none.
class DeepScanTest : public ::testing::Test {
 protected:
  // Lays out each case once for both profiles. Sizes are small and mostly distinct, so a wrong
  // total points to the file that was missed or counted twice.
  DeepScanTest() {
    // One byte is enough here: AcceptingTool does not open the file, and the program entries come
    // from FakeRegistry.
    drive.writeFile("old/Windows/System32/config/SOFTWARE", 1);
    drive.writeFile("old/Users/Anna/NTUSER.DAT", 1);
    drive.writeFile("old/Users/Anna/Documents/a.txt", 10);
    // A folder whose files add up to zero bytes gives no item, which is why Desktop is absent from
    // the expected ids.
    drive.writeFile("old/Users/Anna/Desktop/empty.txt", 0);
    drive.writeFile("old/Users/Anna/AppData/Roaming/Telegram Desktop/tdata/k", 5);
    drive.writeFile("old/Users/Anna/AppData/Roaming/Mozilla/Firefox/profiles.ini", 20);
    // An install folder without user data: it must not produce a browser item in either profile.
    drive.makeDir("old/Program Files/Google/Chrome/Application");
    // Tool is installed in the profile; its AppData match is that very folder, and ToolBox only shares a prefix.
    drive.writeFile("old/Users/Anna/AppData/Local/Programs/Tool/tool.exe", 100);
    drive.writeFile("old/Users/Anna/AppData/Local/Programs/ToolBox/box.dat", 3);
    drive.writeFile("old/Program Files/1cv8/8.3.22.1709/bin/1cv8.exe", 300);
    drive.writeFile("old/Users/Anna/AppData/Roaming/1C/1cv8/ibases.v8i", 30);
    // These three folder names all normalize to "foobar", and only one of them may end up in the
    // tree. They are visited in the order blank, hyphen, underscore.
    drive.makeDir("old/Program Files/Foo Bar");
    drive.writeFile("old/Program Files/Foo-Bar/f.exe", 40);
    drive.writeFile("old/Program Files/Foo_Bar/f.exe", 41);
    // Has neither files nor a hive, so whatever this profile shows comes from the installation as
    // a whole.
    drive.makeDir("old/Users/Bob/Documents");
    drive.makeDir("old/Users/Public/Documents");
    drive.writeFile("old/Users/Default/NTUSER.DAT", 1);
    drive.writeFile("old/Users/desktop.ini", 1);
    // Lies beside Users rather than in it, so it feeds the group of custom root folders. The
    // second test also uses it as a root without profiles.
    drive.writeFile("old/Projects/code.c", 9);

    platform.files = drive.fileSystem('D');
    auto registry = std::make_shared<FakeRegistry>();
    // The old installation's programs are looked up under HKEY_USERS below the mount name, so the
    // fake entries must start with that name or the scan would not see them.
    const std::string uninstall = "FerrywiseTempSoftware\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    registry->set(RegistryHive::Users, uninstall + "1C", "DisplayName", "1C:Enterprise 8.3 (8.3.22.1709)");
    registry->set(RegistryHive::Users, uninstall + "1C", "InstallLocation", "C:\\Program Files\\1cv8\\8.3.22.1709\\");
    // A system component: it must be dropped before the analysis, so not even a progress text
    // appears for it.
    registry->set(RegistryHive::Users, uninstall + "IE", "DisplayName", "Internet Explorer");
    platform.registry = registry;
    platform.registryTool = std::make_shared<AcceptingTool>();
  }

  TempDrive drive;
  platform::Platform platform;
};

TEST_F(DeepScanTest, ProfilesAndTheOrderOfTopLevelItems) {
  std::vector<std::string> progress;
  auto scanned = ScanTargetSystem(platform, "D:\\old", [&](const std::string& text) { progress.push_back(text); });
  ASSERT_TRUE(scanned) << scanned.error().message();
  EXPECT_EQ(scanned->RootPath, "D:\\old\\");
  ASSERT_EQ(scanned->Profiles.size(), 2u) << "Public, Default and desktop.ini are no profiles";

  const UserProfile& anna = scanned->Profiles[0];
  EXPECT_EQ(anna.Username, "Anna");
  EXPECT_EQ(anna.Path, "D:\\old\\Users\\Anna");
  EXPECT_TRUE(anna.HasHive);
  EXPECT_FALSE(anna.IsLive);
  EXPECT_EQ(idsOf(anna.Items),
            (std::vector<std::string>{"Documents", "messengers_group", "browser_Mozilla Firefox", "app_Foo Bar", "app_Tool",
                                      "app_ToolBox", "app_1c_group", "root_custom_folders"}))
      << "a hive that cannot be read offers no registry key, so the groups of keys alone stay out";

  const TreeItem& firefox = *itemWithId(anna.Items, "browser_Mozilla Firefox");
  EXPECT_EQ(firefox.Name, "Браузер: Mozilla Firefox");
  EXPECT_EQ(firefox.Size, 20);
  ASSERT_EQ(firefox.Children.size(), 1u);

  // Foo Bar, Foo-Bar and Foo_Bar are one product: one row with each folder.
  EXPECT_EQ(itemWithId(anna.Items, "app_Foo Bar")->Size, 81);

  const TreeItem& tool = *itemWithId(anna.Items, "app_Tool");
  EXPECT_EQ(tool.Size, 103);
  ASSERT_EQ(tool.Children.size(), 2u);
  EXPECT_EQ(tool.Children[0].Name,
            "Файлы установки и данные (D:\\old\\Users\\Anna\\AppData\\Local\\Programs\\Tool)");
  EXPECT_EQ(tool.Children[1].RelPath, "AppData\\Local\\Programs\\ToolBox")
      << "a folder that only shares a prefix with the install folder is not inside it";

  const TreeItem& oneC = *itemWithId(anna.Items, "app_1c_group");
  EXPECT_EQ(oneC.Name, "1С:Предприятие (Все версии)");
  EXPECT_EQ(oneC.Category, "program_1c");
  // The registered program, the program folder named 1cv8 (with its AppData match 1C\1cv8), then the data.
  ASSERT_EQ(oneC.Children.size(), 3u);
  EXPECT_EQ(oneC.Children[0].ID, "app_1C:Enterprise 8.3 (8.3.22.1709)");
  EXPECT_EQ(oneC.Children[0].Children[0].RelPath, "AbsPath:D:\\old\\Program Files\\1cv8")
      << "the version folder gives way to its parent";
  EXPECT_EQ(oneC.Children[1].ID, "app_1cv8");
  EXPECT_EQ(oneC.Children[1].Size, 330);
  EXPECT_EQ(oneC.Children[2].RelPath, "AppData\\Roaming\\1C");
  EXPECT_EQ(oneC.Size, 660);
  EXPECT_EQ(oneC.FormattedSize, "660 B");

  const UserProfile& bob = scanned->Profiles[1];
  EXPECT_FALSE(bob.HasHive);
  EXPECT_EQ(idsOf(bob.Items), (std::vector<std::string>{"app_Foo Bar", "app_1c_group", "root_custom_folders"}))
      << "without a hive no registry item, so no mail or settings group";
  for (const auto& item : bob.Items) {
    for (const auto& child : item.Children) EXPECT_NE(child.Category, "registry") << child.ID;
  }

  // Each profile reports every step; the first ones are fixed.
  const std::vector<std::string> opening = {
      "Анализ пользовательской папки: Desktop...",   "Анализ пользовательской папки: Documents...",
      "Анализ пользовательской папки: Downloads...", "Анализ пользовательской папки: Pictures...",
      "Анализ пользовательской папки: Videos...",    "Анализ пользовательской папки: Music...",
      "Анализ пользовательской папки: Favorites...",
      "Поиск конфигураций окружения разработчика (dot-файлы)...",
      "Поиск почтовых клиентов и баз писем (Outlook, Thunderbird)...",
      "Поиск мессенджеров (Telegram, WhatsApp, Discord, Viber, Max)...",
      "Поиск игровых платформ (Steam, Epic Games, My Games)...",
      "Сканирование системных настроек Windows (Hosts, VPN, КриптоПро, Темы)...",
      "Поиск браузеров...",
      "Анализ браузера: Brave Browser...",
  };
  ASSERT_GT(progress.size(), opening.size());
  EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + opening.size()), opening);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), "Сканирование остальных установленных программ..."), 2);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), "Анализ программы: Foo Bar..."), 2)
      << "an install folder is reason enough to look";
  EXPECT_EQ(std::count(progress.begin(), progress.end(), "Анализ программы: Internet Explorer..."), 0);
  EXPECT_EQ(progress.back(), "Сканирование корня диска на наличие несистемных папок...");
}

// The source is checked first: what is not an installation or a profile folder fails with what to choose.
TEST_F(DeepScanTest, ProfileFoldersAndSourcesThatAreNoInstallation) {
  auto sameRoot = ScanTargetSystem(platform, "D:\\old\\", nullptr);
  ASSERT_TRUE(sameRoot);
  EXPECT_EQ(sameRoot->RootPath, "D:\\old\\");

  // A profile folder is that one profile of its installation, whose root folders stay the installation's.
  auto anna = ScanTargetSystem(platform, "D:\\old\\Users\\Anna", nullptr);
  ASSERT_TRUE(anna) << anna.error().message();
  EXPECT_EQ(anna->RootPath, "D:\\old\\");
  ASSERT_EQ(anna->Profiles.size(), 1u);
  EXPECT_EQ(anna->Profiles[0].Username, "Anna");
  EXPECT_EQ(anna->Profiles[0].Path, "D:\\old\\Users\\Anna");
  EXPECT_TRUE(anna->Profiles[0].HasHive);
  EXPECT_NE(itemWithId(anna->Profiles[0].Items, "Documents"), nullptr);
  const TreeItem* rootFolders = itemWithId(anna->Profiles[0].Items, "root_custom_folders");
  ASSERT_NE(rootFolders, nullptr);
  EXPECT_EQ(idsOf(rootFolders->Children), std::vector<std::string>{"AbsPath:D:\\old\\Projects"});

  // A profile copied out on its own is its own root, and its folders are not offered again as root folders.
  drive.writeFile("Copies/Anna/NTUSER.DAT", 1);
  drive.writeFile("Copies/Anna/Documents/a.txt", 10);
  auto copied = ScanTargetSystem(platform, "D:\\Copies\\Anna", nullptr);
  ASSERT_TRUE(copied) << copied.error().message();
  EXPECT_EQ(copied->RootPath, "D:\\Copies\\Anna\\");
  ASSERT_EQ(copied->Profiles.size(), 1u);
  EXPECT_EQ(copied->Profiles[0].Path, "D:\\Copies\\Anna");
  EXPECT_NE(itemWithId(copied->Profiles[0].Items, "Documents"), nullptr);
  EXPECT_EQ(itemWithId(copied->Profiles[0].Items, "root_custom_folders"), nullptr);

  drive.makeDir("bare/Users/Public/Documents");
  drive.makeDir("bare/Users/Default");
  drive.writeFile("locked/Users/Zed/a.txt", 1);
  ferrywise::testing::FaultFileSystem faulty(drive.fileSystem('D'));
  faulty.unlistable = {"D:\\locked\\Users"};
  platform::Platform locked = platform;
  locked.files = std::shared_ptr<const platform::FileSystem>(&faulty, [](const platform::FileSystem*) {});
  const std::string noUsers = " нет папки Users: укажите папку Windows.old или корень старого диска";
  const std::pair<std::string, std::string> refused[] = {
      {"", "пустой путь"},
      {"D:\\nowhere", "Папка не найдена: D:\\nowhere"},
      {"D:\\old\\Projects", "В папке D:\\old\\Projects" + noUsers},
      {"D:", "В папке D:\\" + noUsers},
      {"D:\\bare", "В папке D:\\bare\\Users нет ни одного профиля пользователя"},
      {"D:\\locked", "ошибка чтения D:\\locked\\Users: отказано в доступе"},
  };
  for (const auto& [source, message] : refused) {
    auto scanned = ScanTargetSystem(locked, source, nullptr);
    ASSERT_FALSE(scanned) << source;
    EXPECT_EQ(scanned.error().message(), message);
  }
}

// With the real registry and registry tool: whatever is wrong with the installation, the scan completes.
TEST(DeepScanOnBadInput, EveryFaultLeavesAResult) {
  TempDrive drive;
  drive.makeDir("Temp");
  auto platform = ferrywise::testing::platformOn(drive, {{"TEMP", "C:\\Temp"}});
  drive.writeFile("bad/Users/notes.txt", 5);
  drive.writeFile("bad/Users/desktop.ini", 1);
  drive.writeFile("bad/Windows/System32/config/SOFTWARE", 4096);  // not a hive
  drive.writeFile("bad/Program Files/App/app.exe", 7);
  auto filesOnly = ScanTargetSystem(platform, "C:\\bad", nullptr);
  ASSERT_FALSE(filesOnly) << "a Users folder of files holds no profile";
  drive.makeDir("bad/Users/u");
  auto badHive = ScanTargetSystem(platform, "C:\\bad", nullptr);
  ASSERT_TRUE(badHive) << badHive.error().message();
  ASSERT_EQ(badHive->Profiles.size(), 1u);
  EXPECT_NE(itemWithId(badHive->Profiles[0].Items, "app_App"), nullptr) << "a hive that cannot be mounted leaves the folders";

  // A mount left over from a crashed run: the name is taken, so the programs come from the folders alone.
  ferrywise::testing::writeHive(drive.hostPath("good/Windows/System32/config/SOFTWARE"),
                                {{"Microsoft\\Windows\\CurrentVersion\\Uninstall\\X",
                                  {{"DisplayName", "Registered"}, ferrywise::testing::HiveValue::dword("InstallLocation", 1),
                                   {"UninstallString", std::string("C:\\Gone\\u.exe\0\"", 15)}}}});
  drive.writeFile("good/Users/u/NTUSER.DAT", 0);  // empty: present, so registry items are offered
  drive.writeFile("good/Program Files/App/app.exe", 7);
  ASSERT_EQ(platform.registryTool->run({"load", "HKU\\FerrywiseTempSoftware", "C:\\good\\Windows\\System32\\config\\SOFTWARE"})
                ->exitStatus,
            0);
  auto taken = ScanTargetSystem(platform, "C:\\good", nullptr);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->Profiles.size(), 1u);
  EXPECT_TRUE(taken->Profiles[0].HasHive);
  EXPECT_NE(itemWithId(taken->Profiles[0].Items, "app_App"), nullptr);
  EXPECT_EQ(platform.registryTool->run({"unload", "HKU\\FerrywiseTempSoftware"})->exitStatus, 0)
      << "the scan left the other run's mount alone";

  // Mounted by the scan itself: a value of the wrong type and a path that does not exist give no folder,
  // and the mount is gone afterwards.
  drive.makeDir("good/Program Files/Registered");
  drive.writeFile("good/Program Files/Registered/r.bin", 3);
  auto mounted = ScanTargetSystem(platform, "C:\\good", nullptr);
  ASSERT_TRUE(mounted);
  EXPECT_NE(itemWithId(mounted->Profiles[0].Items, "app_Registered"), nullptr)
      << "read from the hive, the entry has no folder and takes the program folder of its name";
  EXPECT_EQ(platform.registryTool->run({"unload", "HKU\\FerrywiseTempSoftware"})->exitStatus, 1);

  // A profile that cannot be listed counts as empty.
  drive.writeFile("locked/Users/Zed/Documents/a.txt", 4);
  ferrywise::testing::FaultFileSystem faulty(drive.fileSystem());
  faulty.unlistable = {"C:\\locked\\Users\\Zed", "C:\\locked\\Users\\Zed\\Documents"};
  platform::Platform locked = platform;
  locked.files = std::shared_ptr<const platform::FileSystem>(&faulty, [](const platform::FileSystem*) {});
  auto unreadable = ScanTargetSystem(locked, "C:\\locked", nullptr);
  ASSERT_TRUE(unreadable);
  ASSERT_EQ(unreadable->Profiles.size(), 1u);
  EXPECT_EQ(unreadable->Profiles[0].Username, "Zed");
  EXPECT_EQ(itemWithId(unreadable->Profiles[0].Items, "Documents"), nullptr);
}

}  // namespace
}  // namespace ferrywise::scanner
