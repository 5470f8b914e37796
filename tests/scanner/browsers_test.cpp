#include "scanner/browsers.h"

#include <gtest/gtest.h>

#include "support/fake_registry.h"
#include "support/temp_drive.h"
#include "support/tree_lookup.h"

namespace ferrywise::scanner {
namespace {

size_t catalogueBrowsers() {
  size_t count = 0;
  for (const auto& entry : builtinCatalogue().entries) count += entry.group == "browser";
  return count;
}

using ferrywise::testing::appNamed;

using platform::RegistryHive;
using ferrywise::testing::FakeRegistry;
using ferrywise::testing::TempDrive;

TEST(Browsers, KnownBrowsersAreAlwaysListedWithTheFirstExistingFolder) {
  TempDrive drive;
  drive.makeDir("old/Program Files/Yandex/YandexBrowser/Application");
  drive.makeDir("old/Program Files (x86)/Yandex/YandexBrowser/Application");
  drive.makeDir("old/Users/Anna/AppData/Local/Vivaldi/Application");
  drive.writeFile("old/Program Files/Mozilla Firefox", 10);  // a file is not an install folder
  auto files = drive.fileSystem('D');
  FakeRegistry registry;
  registry.set(RegistryHive::LocalMachine, "SOFTWARE\\Clients\\StartMenuInternet\\Ghost", "", "Ghost Browser");

  auto list = getBrowsersForSystem(*files, registry, "D:\\old\\", "D:\\old\\Users\\Anna", false);
  ASSERT_EQ(list.size(), catalogueBrowsers()) << "the registry is read only for the running system";
  EXPECT_EQ(appNamed(list, "Yandex Browser")->InstallLocation, "D:\\old\\Program Files (x86)\\Yandex\\YandexBrowser\\Application");
  EXPECT_EQ(appNamed(list, "Vivaldi")->InstallLocation, "D:\\old\\Users\\Anna\\AppData\\Local\\Vivaldi\\Application");
  EXPECT_EQ(appNamed(list, "Mozilla Firefox")->InstallLocation, "");
  EXPECT_EQ(appNamed(list, "Google Chrome")->NormalizedName, "googlechrome");
  EXPECT_EQ(appNamed(list, "Google Chrome")->InstallLocation, "");
}

TEST(Browsers, RegisteredBrowsersMergeWithTheTable) {
  TempDrive drive;
  drive.makeDir("Program Files/Google/Chrome/Application");
  drive.makeDir("Program Files/Mozilla Firefox");
  auto files = drive.fileSystem();
  const std::string clients = "SOFTWARE\\Clients\\StartMenuInternet\\";
  FakeRegistry registry;
  registry.set(RegistryHive::LocalMachine, clients + "Google Chrome", "", "Google Chrome");
  registry.set(RegistryHive::LocalMachine, clients + "Google Chrome\\shell\\open\\command", "",
               "\"D:\\Apps\\Chrome\\chrome.exe\" --profile");
  registry.set(RegistryHive::LocalMachine, clients + "FIREFOX.EXE", "", "  ");
  registry.set(RegistryHive::LocalMachine, clients + "FIREFOX.EXE\\shell\\open\\command", "", "firefox.exe -osint");
  registry.addKey(RegistryHive::CurrentUser, clients + "Ghost");
  registry.set(RegistryHive::CurrentUser, clients + "Chrome2", "", "google chrome");

  auto registered = getRegisteredBrowsers(registry);
  ASSERT_EQ(registered.size(), 3u);
  EXPECT_EQ(registered[0].Name, "FIREFOX.EXE") << "an empty default value names it after its key";
  EXPECT_EQ(registered[0].InstallLocation, "") << "a program path without a folder";
  EXPECT_EQ(registered[1].Name, "Google Chrome");
  EXPECT_EQ(registered[1].InstallLocation, "D:\\Apps\\Chrome");
  EXPECT_EQ(registered[2].Name, "Ghost") << "the user's duplicate of Google Chrome is taken once";

  auto list = getBrowsersForSystem(*files, registry, "C:\\", "C:\\Users\\u", true);
  EXPECT_EQ(list.size(), catalogueBrowsers() + 2);
  EXPECT_EQ(appNamed(list, "Google Chrome")->InstallLocation, "D:\\Apps\\Chrome") << "the registered folder stays";
  EXPECT_EQ(appNamed(list, "Ghost")->InstallLocation, "");
}

// A closed pair of quotes bounds the path, so blanks inside it survive. An opening quote without a
// partner is kept as part of the path, and blank input or an empty pair of quotes gives an empty
// path.
TEST(Browsers, ProgramPathOfACommandLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"C:\\Program Files\\App\\app.exe\" --flag \"x\"", "C:\\Program Files\\App\\app.exe"},
      {"  C:\\App\\app.exe -osint -url %1", "C:\\App\\app.exe"},
      {"\"C:\\Unclosed\\app.exe", "\"C:\\Unclosed\\app.exe"},
      {"\t", ""},
      {"", ""},
      {"\"\" rest", ""},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(extractExePath(line), path) << line;
}

TEST(Browsers, NamesThatCountAsBrowsers) {
  const std::pair<const char*, bool> cases[] = {
      {"Yandex Browser", true},   {"Microsoft Edge", true},        {"Yandex Disk", false},
      {"Яндекс Диск", false},     {"Яндекс.Браузер", true},        {"Yandex Диск", false},
      {"Knowledge Base", true},   {"Opera GX", true},              {"VLC media player", false},
      {"YANDEX", true},           {"Chromium", true},              {"Notepad++", false},
  };
  for (const auto& [name, browser] : cases) EXPECT_EQ(isBrowserName(name), browser) << name;
}

TEST(Browsers, UserDataTreeByName) {
  TempDrive drive;
  drive.writeFile("Users/u/AppData/Roaming/Opera Software/Opera Stable/Bookmarks", 40);
  drive.writeFile("Users/u/AppData/Roaming/Opera Software/Opera Stable/Cache/data", 4000);
  drive.writeFile("Users/u/AppData/Local/Google/Chrome/User Data/Default/Cache/x", 100);
  drive.makeDir("Users/u/AppData/Local/Microsoft/Edge/User Data");
  auto files = drive.fileSystem();

  drive.writeFile("Users/u/AppData/Roaming/Opera Software/Opera GX Stable/Bookmarks", 7);
  auto gx = findExactBrowserProfiles(ScanContext(*files, "C:\\Users\\u", "C:\\"), "Opera GX");
  ASSERT_EQ(gx.size(), 1u);
  EXPECT_EQ(gx[0].RelPath, "AppData\\Roaming\\Opera Software\\Opera GX Stable") << "Opera GX keeps a folder of its own";
  auto opera = findExactBrowserProfiles(ScanContext(*files, "C:\\Users\\u", "C:\\"), "Opera");
  ASSERT_EQ(opera.size(), 1u);
  EXPECT_EQ(opera[0].RelPath, "AppData\\Roaming\\Opera Software\\Opera Stable");
  EXPECT_EQ(opera[0].Name, "Закладки, История и Профиль пользователя");
  EXPECT_EQ(opera[0].Category, "appdata");
  EXPECT_EQ(opera[0].Size, 40) << "caches are left out";

  EXPECT_TRUE(findExactBrowserProfiles(ScanContext(*files, "C:\\Users\\u", "C:\\"), "Google Chrome").empty()) << "only cache bytes";
  EXPECT_TRUE(findExactBrowserProfiles(ScanContext(*files, "C:\\Users\\u", "C:\\"), "Microsoft Edge").empty()) << "empty folder";
  EXPECT_TRUE(findExactBrowserProfiles(ScanContext(*files, "C:\\Users\\u", "C:\\"), "Ghost").empty()) << "no known folder";
}

}  // namespace
}  // namespace ferrywise::scanner
