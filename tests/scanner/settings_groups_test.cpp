/*
 * Checks three groups of a profile scan: dot files and tool configs, game platforms with their
 * saves, and Windows settings. Each test writes a small drive, runs one search through a
 * ScanContext, and compares the children and the byte totals. Folders inside the profile are
 * identified by relative path and those outside it by absolute path. Keys found in the profile's
 * hive add items without bytes, so a group can have children and still a size of 0.
 */
#include "scanner/settings_groups.h"

#include <gtest/gtest.h>

#include "support/fake_registry.h"

#include "support/fault_file_system.h"
#include "support/temp_drive.h"
#include "support/tree_lookup.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::childIds;

using ferrywise::testing::FaultFileSystem;
using ferrywise::testing::TempDrive;

constexpr const char* kProfile = "C:\\Users\\u";

// A profile registry with the mapped drives key and the HKLM path that no user hive holds.
std::shared_ptr<ProfileHive> settingsHive() {
  // Built once and kept for the whole run, so it outlives the hives handed out from it.
  static auto registry = [] {
    auto fake = std::make_shared<ferrywise::testing::FakeRegistry>();
    fake->addKey(platform::RegistryHive::CurrentUser, "Network\\Z");
    fake->addKey(platform::RegistryHive::CurrentUser, "Software\\Crypto Pro");
    // Lies in the machine's hive, so a search limited to the user's keys must not turn it into an
    // item.
    fake->addKey(platform::RegistryHive::LocalMachine, "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName");
    return fake;
  }();
  return ProfileHive::currentUser(*registry);
}

// The tables write rows without member names, so changing the member order would silently swap
// their meaning.
struct Expected {
  const char* id;
  const char* name;
  const char* category;
};

// Compares by position, so the right children in the wrong order fail. It also expects each child
// to be preselected; sizes are left to the caller.
void expectChildren(const TreeItem& node, const std::vector<Expected>& expected) {
  // The count comes first because the loop indexes both lists by the same number. On a mismatch
  // the IDs that were found are printed.
  ASSERT_EQ(node.Children.size(), expected.size()) << ::testing::PrintToString(childIds(node));
  for (size_t i = 0; i < expected.size(); ++i) {
    const TreeItem& child = node.Children[i];
    EXPECT_EQ(child.ID, expected[i].id) << i;
    EXPECT_EQ(child.Name, expected[i].name) << i;
    EXPECT_EQ(child.Category, expected[i].category) << child.ID;
    EXPECT_TRUE(child.IsSelected) << child.ID;
  }
}

// Names that start with a dot are offered, and so are _netrc and _VIMRC, which do not. Ordinary
// documents and the files of the registry hive must stay out, although they lie in the same
// profile.
TEST(DevEnvironment, OffersDotFilesAndKnownConfigsButNotTheHive) {
  TempDrive drive;
  drive.writeFile("Users/u/.gitconfig", 40);
  drive.writeFile("Users/u/.ssh/id_ed25519", 400);
  drive.writeFile("Users/u/_netrc", 30);
  // Matched despite its capitals, and the item keeps the spelling found on disk.
  drive.writeFile("Users/u/_VIMRC", 3);
  drive.writeFile("Users/u/.wslconfig", 8);
  // An empty file is still offered, unlike the folder tree written next, which holds no bytes at
  // all.
  drive.writeFile("Users/u/.empty-rc", 0);
  drive.makeDir("Users/u/.emptydir/inner");
  drive.writeFile("Users/u/.late", 70);  // the listing cannot size it
  // These weigh 100 bytes each, so one that slipped through would spoil the total as well as the
  // list.
  for (const char* never : {"NTUSER.DAT", "ntuser.dat.LOG1", "NTUSER.DAT{53b39e88}.TM.blf", "ntuser.ini",
                            "desktop.ini", "Documents/report.docx", "gitconfig.bak"}) {
    drive.writeFile(std::string("Users/u/") + never, 100);
  }
  FaultFileSystem files(drive.fileSystem());
  // The 70 bytes exist on disk, but without a size from the listing the file is left out of both
  // the group and its total.
  files.unsized = {".late"};

  TreeItem group = findDevEnvironmentItems(ScanContext(files, kProfile, "C:\\"));
  EXPECT_EQ(group.ID, "dev_env_group");
  EXPECT_EQ(group.Name, "Окружение разработчика (Dot-файлы и конфиги)");
  EXPECT_EQ(group.Category, "dev_env");
  EXPECT_EQ(group.RelPath, "");
  // A file's label ends with its size and a folder's with its full path. The expected order is
  // that of the bytes: "." before "_", and the capital V before the small n.
  expectChildren(group, {{".empty-rc", ".empty-rc (0 B)", "appdata"},
                         {".gitconfig", ".gitconfig (40 B)", "appdata"},
                         {".ssh", ".ssh (C:\\Users\\u\\.ssh)", "appdata"},
                         {".wslconfig", ".wslconfig (8 B)", "appdata"},
                         {"_VIMRC", "_VIMRC (3 B)", "appdata"},
                         {"_netrc", "_netrc (30 B)", "appdata"}});
  EXPECT_EQ(group.Children[1].RelPath, ".gitconfig");
  EXPECT_EQ(group.Children[1].FormattedSize, "40 B");
  EXPECT_EQ(group.Children[2].RelPath, ".ssh");
  EXPECT_EQ(group.Children[2].Size, 400);
  // 40 + 400 + 8 + 3 + 30, with nothing from the empty file.
  EXPECT_EQ(group.Size, 481);
  EXPECT_EQ(group.FormattedSize, "481 B");
}

// The child is offered and adds 0 bytes, so the group has content and still shows an empty size
// text. A missing profile gives the same text, but no children.
TEST(DevEnvironment, GroupShowsNoSizeWithoutBytes) {
  TempDrive drive;
  drive.writeFile("Users/u/.empty-rc", 0);
  auto files = drive.fileSystem();
  TreeItem group = findDevEnvironmentItems(ScanContext(*files, kProfile, "C:\\"));
  ASSERT_EQ(group.Children.size(), 1u);
  EXPECT_EQ(group.Size, 0);
  EXPECT_EQ(group.FormattedSize, "");

  TreeItem missing = findDevEnvironmentItems(ScanContext(*files, "C:\\Users\\nobody", "C:\\"));
  EXPECT_TRUE(missing.Children.empty());
  EXPECT_EQ(missing.FormattedSize, "");
}

// The saves folder stands in the group as an item of its own, while the folders of Steam and of
// Epic Games are gathered under one node each.
TEST(GamingPlatforms, RunningSystemWithSavesSteamAndEpic) {
  TempDrive drive;
  drive.writeFile("Users/u/Documents/My Games/Skyrim/Saves/save1.ess", 100);
  drive.writeFile("Program Files (x86)/Steam/steam.exe", 1000);
  drive.writeFile("Program Files (x86)/Steam/steamapps/common/Game/game.bin", 5000);
  // This second Steam folder holds no bytes, so only the one under Program Files (x86) is offered.
  drive.makeDir("Program Files/Steam/empty");
  drive.writeFile("Users/u/AppData/Local/Steam/config/loginusers.vdf", 10);
  drive.writeFile("ProgramData/Epic/EpicGamesLauncher/Data/Manifests/game.item", 20);
  drive.writeFile("Users/u/AppData/Local/EpicGamesLauncher/Saved/Config/Engine.ini", 5);
  drive.writeFile("Program Files/Epic Games/Fortnite/pak.pak", 300);
  auto files = drive.fileSystem();

  TreeItem group = findGamingPlatforms(ScanContext(*files, kProfile, "C:\\"));
  EXPECT_EQ(group.Name, "Игровые платформы и сохранения");
  expectChildren(group, {{"Documents\\My Games", "Сохранения игр (My Games)", "folder"},
                         {"game_steam", "Steam", "game"},
                         {"game_epic", "Epic Games", "game"}});
  EXPECT_EQ(group.ID, "games_group");
  EXPECT_EQ(group.Category, "game");

  const TreeItem& steam = group.Children[1];
  EXPECT_EQ(steam.RelPath, "");
  // A folder outside the profile has an absolute ID and the category "program"; one inside it has
  // a relative ID and "appdata".
  expectChildren(steam, {{"AbsPath:C:\\Program Files (x86)\\Steam", "Данные Steam (C:\\Program Files (x86)\\Steam)",
                          "program"},
                         {"AppData\\Local\\Steam", "Данные Steam (C:\\Users\\u\\AppData\\Local\\Steam)", "appdata"}});
  EXPECT_EQ(steam.Children[0].Size, 6000) << "installed games count too";
  EXPECT_EQ(steam.Size, 6010);

  const TreeItem& epic = group.Children[2];
  // The profile's folder stands between the two outside it, so the order is that of the search and
  // not grouped by category.
  expectChildren(epic, {{"AbsPath:C:\\ProgramData\\Epic", "Данные Epic Games (C:\\ProgramData\\Epic)", "program"},
                        {"AppData\\Local\\EpicGamesLauncher",
                         "Данные Epic Games (C:\\Users\\u\\AppData\\Local\\EpicGamesLauncher)", "appdata"},
                        {"AbsPath:C:\\Program Files\\Epic Games", "Данные Epic Games (C:\\Program Files\\Epic Games)",
                         "program"}});
  // 20 for the manifest, 5 for the launcher's settings and 300 for the game.
  EXPECT_EQ(epic.Size, 325);
  EXPECT_EQ(epic.FormattedSize, "325 B");
  EXPECT_EQ(group.Size, 100 + 6010 + 325);
}

// Program folders are looked for below the given root, D:\Windows.old\, and not at the top of the
// drive.
TEST(GamingPlatforms, OldInstallationUsesItsOwnRoot) {
  TempDrive drive;
  drive.writeFile("Windows.old/Program Files (x86)/Epic Games/Launcher/l.exe", 64);
  // Zero bytes, so no Steam node appears, and the 1000 bytes of the other Steam folder must not
  // bring one in.
  drive.writeFile("Windows.old/Users/u/AppData/Local/Steam/empty.vdf", 0);
  drive.writeFile("Program Files/Steam/steam.exe", 1000);  // the new system's, not the old one's
  auto files = drive.fileSystem('D');

  TreeItem group = findGamingPlatforms(ScanContext(*files, "D:\\Windows.old\\Users\\u", "D:\\Windows.old\\"));
  ASSERT_EQ(childIds(group), std::vector<std::string>{"game_epic"});
  EXPECT_EQ(childIds(group.Children[0]), std::vector<std::string>{"AbsPath:D:\\Windows.old\\Program Files (x86)\\Epic Games"});
  EXPECT_EQ(group.FormattedSize, "64 B");

  // Neither the profile nor the root exists, and the search still returns a plain empty group.
  TreeItem none = findGamingPlatforms(ScanContext(*files, "D:\\Windows.old\\Users\\nobody", "D:\\Elsewhere\\"));
  EXPECT_TRUE(none.Children.empty());
  EXPECT_EQ(none.FormattedSize, "");
}

// One run covers the sources: a single file, folders in the profile, folders in ProgramData and
// registry keys. The nonempty sources have different sizes, which helps to trace a wrong total.
TEST(SystemSettings, OldInstallationOffersEverySourceInTableOrder) {
  TempDrive drive;
  drive.writeFile("Windows.old/Windows/System32/drivers/etc/hosts", 824);
  drive.writeFile("Windows.old/Users/u/AppData/Roaming/Microsoft/Windows/Themes/TranscodedWallpaper", 2000);
  drive.writeFile("Windows.old/Users/u/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/app.lnk", 10);
  drive.writeFile("Windows.old/ProgramData/Microsoft/Windows/Start Menu/Programs/sys.lnk", 20);
  drive.writeFile("Windows.old/Users/u/AppData/Roaming/OpenVPN/config/client.ovpn", 30);
  // Zero bytes, so it must not appear beside the OpenVPN folder.
  drive.writeFile("Windows.old/Users/u/AppData/Roaming/OpenVPN Connect/empty.json", 0);
  drive.writeFile("Windows.old/ProgramData/WireGuard/wg0.conf.dpapi", 40);
  drive.writeFile("Windows.old/Users/u/AppData/Local/Crypto Pro/key.000/header.key", 50);
  drive.writeFile("Windows.old/Users/u/AppData/Local/Microsoft/Windows/Fonts/font.ttf", 60);
  auto files = drive.fileSystem('D');

  TreeItem group = findSystemSettings(ScanContext(*files, "D:\\Windows.old\\Users\\u", "D:\\Windows.old\\", settingsHive().get()));
  EXPECT_EQ(group.ID, "system_settings_group");
  EXPECT_EQ(group.Name, "Системные настройки Windows (Hosts, VPN, КриптоПро, Темы)");
  EXPECT_EQ(group.Category, "system_settings");
  expectChildren(
      group,
      {{"sys_hosts", "Файл Hosts (D:\\Windows.old\\Windows\\System32\\drivers\\etc\\hosts)", "system_settings"},
       {"AppData\\Roaming\\Microsoft\\Windows\\Themes", "Обои и темы оформления Windows", "appdata"},
       {"AppData\\Roaming\\Microsoft\\Windows\\Start Menu", "Ярлыки меню «Пуск» пользователя", "appdata"},
       {"AbsPath:D:\\Windows.old\\ProgramData\\Microsoft\\Windows\\Start Menu",
        "Ярлыки меню «Пуск» системы (ProgramData)", "folder"},
       {"AppData\\Roaming\\OpenVPN", "Конфигурации OpenVPN (AppData)", "folder"},
       {"AbsPath:D:\\Windows.old\\ProgramData\\WireGuard", "Конфигурации WireGuard (ProgramData)", "folder"},
       {"AppData\\Local\\Crypto Pro", "Контейнеры КриптоПро (Local)", "appdata"},
       {"AppData\\Local\\Microsoft\\Windows\\Fonts", "Пользовательские шрифты Windows", "appdata"},
       {"reg_net_drives", "Подключенные сетевые диски (Реестр HKCU\\Network)", "registry"},
       {"reg_crypto_pro", "Настройки реестра КриптоПро (HKCU\\Software\\Crypto Pro)", "registry"}});
  // The hosts file is offered by itself: it has a fixed ID, its absolute path sits in RelPath, and
  // it has no children.
  const TreeItem& hosts = group.Children[0];
  EXPECT_EQ(hosts.RelPath, "AbsPath:D:\\Windows.old\\Windows\\System32\\drivers\\etc\\hosts");
  EXPECT_EQ(hosts.Size, 824);
  EXPECT_EQ(hosts.FormattedSize, "824 B");
  EXPECT_TRUE(hosts.Children.empty());
  // The path after "Registry:" is relative to the user's hive, so HKCU appears in the label but
  // not here.
  EXPECT_EQ(group.Children[8].RelPath, "Registry:Network");
  EXPECT_EQ(group.Children[9].RelPath, "Registry:Software\\Crypto Pro");
  // The computer name is a key of the machine's hive: it is never offered as one of the user's.
  EXPECT_EQ(group.Size, 824 + 2000 + 10 + 20 + 30 + 40 + 50 + 60);
  // The sum is 3034 bytes, and 3034 / 1024 = 2.96 rounds to 3.0. The two registry items add
  // nothing.
  EXPECT_EQ(group.FormattedSize, "3.0 KB");
}

// Two registry keys are enough for a group when no folder is found. The folder that bears the name
// of the hosts file must not be taken for it, so its 5 bytes count nowhere.
TEST(SystemSettings, HiveAloneStillOffersTheGroup) {
  TempDrive drive;
  drive.writeFile("Windows/System32/drivers/etc/hosts/inner.txt", 5);  // a folder named hosts
  auto files = drive.fileSystem();

  TreeItem withHive = findSystemSettings(ScanContext(*files, kProfile, "C:\\", settingsHive().get()));
  EXPECT_EQ(childIds(withHive), (std::vector<std::string>{"reg_net_drives", "reg_crypto_pro"}))
      << "only the keys the profile's hive holds";
  EXPECT_EQ(withHive.Size, 0);
  // With registry items present the zero is written out as "0 B".
  EXPECT_EQ(withHive.FormattedSize, "0 B");

  TreeItem without = findSystemSettings(ScanContext(*files, kProfile, "C:\\"));
  // Without a hive nothing is left to offer, and the size text is then empty instead of "0 B".
  EXPECT_TRUE(without.Children.empty());
  EXPECT_EQ(without.FormattedSize, "");
}

}  // namespace
}  // namespace ferrywise::scanner
