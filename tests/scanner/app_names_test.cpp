/*
 * Checks how a program's display name is reduced to plain Latin letters and digits, and how that
 * reduced name finds the program's data folders under AppData. The first tests cover the text
 * steps and the folder names to leave out. The fixture tests then run the matching on a real
 * temporary directory tree, where the result depends on names, on nesting below a vendor folder
 * and on whether a folder holds bytes. The last test covers the lookup by exact names.
 */
#include "scanner/app_names.h"

#include <gtest/gtest.h>

#include "support/fault_file_system.h"
#include "support/temp_drive.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::FaultFileSystem;
using ferrywise::testing::TempDrive;

constexpr const char* kProfile = "C:\\Users\\u";

// Keeps the order of the items, so comparisons of these lists also check the order in which
// folders are found.
std::vector<std::string> relPaths(const std::vector<TreeItem>& items) {
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.RelPath);
  return paths;
}

TEST(NormalizeAppName, KeepsLatinLettersAndDigitsAfterTransliteration) {
  // Two rules meet in the 1С names: a Cyrillic С directly after the digit 1 becomes c, and
  // elsewhere it becomes s, so С1С gives s1c. Letters with no Latin counterpart here are dropped,
  // not replaced, which turns Ärger into rger and leaves nothing of a Chinese name.
  const std::pair<const char*, const char*> cases[] = {
      {"Foo Bar 2.0 (x64)", "foobar20x64"},
      {"1С:Предприятие", "1cpredpriyatie"},
      {"1С:Предприятие 8", "1cpredpriyatie8"},
      {"1с", "1c"},
      {"11С", "11c"},
      {"1 С", "1s"},  // the digit must touch the letter
      {"С1С", "s1c"},
      {"Telegram Desktop", "telegramdesktop"},
      {"Щука, Ёж и Хомяк", "shchukayozhikhomyak"},
      {"Объявления Бесплатно", "obyavleniyabesplatno"},  // hard and soft signs vanish
      {"ЦЧЭЮЯЖЙЫ", "tscheyuyazhyy"},
      {"微信", ""},
      {"", ""},
      {"Ärger Überall", "rgerberall"},
      {"İSTANBUL", "istanbul"},
      {"ΣΟΦΙΑ Sofia", "sofia"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(normalizeAppName(name), expected) << name;
}

TEST(Transliterate, ReplacesOnlySmallRussianLetters) {
  EXPECT_EQ(transliterate("1с"), "1c");
  EXPECT_EQ(transliterate("с1с"), "s1c");
  EXPECT_EQ(transliterate("ёлка-щи"), "yolka-shchi");
  EXPECT_EQ(transliterate("Привет World"), "Пrivet World") << "capitals are left to the caller's lower-casing";
  EXPECT_EQ(transliterate("ї ў"), "ї ў") << "letters outside the Russian alphabet stay";
  // A stray lead byte followed by a Russian letter must not swallow it.
  EXPECT_EQ(transliterate(std::string("\xD0") + "а"), std::string("\xD0") + "a");
}

TEST(IsSystemOrDevCacheDir, ExcludesByPrefixOrUpdaterSuffix) {
  // A prefix counts only at the start of the name, so Temp also rules out Templates but not
  // MyTemp. The suffix needs its hyphen and ignores case: foo-UPDATER is excluded, while a folder
  // named just updater is kept.
  const std::pair<const char*, bool> cases[] = {
      {"Temp", true},          {"Templates", true},        {"Microsoft Edge", true}, {"Package Cache", true},
      {"pip-tools", true},     {"Google-Updater", true},   {"foo-UPDATER", true},    {"node_modules", true},
      {"NuGet", true},         {"ms-playwright-go", true}, {"CacheStore", true},     {"ConnectedDevicesPlatform", true},
      {"ms-playwright", false}, {"updater", false},        {"MyTemp", false},        {"Telegram Desktop", false},
      {"", false},             {"Vendor", false},
  };
  for (const auto& [name, excluded] : cases) EXPECT_EQ(isSystemOrDevCacheDir(name), excluded) << name;
}

// A profile whose AppData holds the folders the matching cases below look for; every folder holds bytes
// unless its name says otherwise.
class AppDataMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"Roaming/Telegram Desktop", "Roaming/Vendor/Product", "Roaming/Vendor/Other",
                               "Roaming/JB/Rider", "Roaming/Git", "Roaming/GitHub Desktop", "Roaming/FooBar",
                               "Roaming/Яндекс/Браузер", "Roaming/Shared", "Local/Shared", "Local/Microsoft/Foobaz",
                               "Local/Temp/Foobaz", "Local/Google-Updater/Foobaz", "Local/Acme/npm-cache-tool",
                               "Local/Acme/Cache"}) {
      // One file of 100 bytes in each folder makes sizes easy to foresee: a vendor folder with two
      // products adds up to 200.
      drive.writeFile(std::string("Users/u/AppData/") + folder + "/data.bin", 100);
    }
    drive.writeFile("Users/u/AppData/Roaming/Empty/zero.bin", 0);
    drive.writeFile("Users/u/AppData/Local/Solo", 100);  // a file, not a folder
    files = drive.fileSystem();
  }

  // Declared before files, so it is destroyed after it and the directory outlives the file system
  // made from it.
  TempDrive drive;
  std::shared_ptr<platform::posix::PosixFileSystem> files;
};

TEST_F(AppDataMatching, MatchesEqualPrefixAndVendorJoinedNames) {
  // A name of three letters has to be equal: git finds Git but not GitHub Desktop, and foo does
  // not find FooBar, while the four letters of foob do. The prefix may run either way, so telegram
  // and telegramdesktopbeta both find Telegram Desktop. Foobaz also begins with foob, yet its
  // three copies stay out because their parent folders are excluded.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"telegramdesktop", {"AppData\\Roaming\\Telegram Desktop"}},
      {"telegram", {"AppData\\Roaming\\Telegram Desktop"}},
      {"telegramdesktopbeta", {"AppData\\Roaming\\Telegram Desktop"}},
      // "vendor" is itself a prefix of "vendorproduct", so the vendor folder comes along.
      {"vendorproduct", {"AppData\\Roaming\\Vendor", "AppData\\Roaming\\Vendor\\Product"}},
      // A vendor name too short to match alone still joins with the product's.
      {"jbrider", {"AppData\\Roaming\\JB\\Rider"}},
      {"product", {"AppData\\Roaming\\Vendor\\Product"}},
      {"git", {"AppData\\Roaming\\Git"}},
      {"foob", {"AppData\\Roaming\\FooBar"}},
      {"foo", {}},
      {"bar", {}},
      {"yandeksbrauzer", {"AppData\\Roaming\\Яндекс", "AppData\\Roaming\\Яндекс\\Браузер"}},
      // Roaming comes before Local.
      {"shared", {"AppData\\Roaming\\Shared", "AppData\\Local\\Shared"}},
      // Folders with no bytes and plain files are never offered.
      {"empty", {}},
      {"solo", {}},
      {"", {}},
      // Excluded folders are neither matched nor looked into.
      {"foobaz", {}},
      {"temp", {}},
      {"npmcachetool", {}},
      {"cache", {}},
  };
  for (const auto& [name, expected] : cases) {
    // The third argument, the display name, has no effect on these results; the matching goes by
    // the normalized name in the fourth.
    EXPECT_EQ(relPaths(findMatchingAppDataDirsStrict(*files, kProfile, "ignored", name)), expected) << name;
  }
}

TEST_F(AppDataMatching, VendorNamedProgramGetsTheVendorAndEachSubfolder) {
  auto found = findMatchingAppDataDirsStrict(*files, kProfile, "Vendor", "vendor");
  ASSERT_EQ(relPaths(found), (std::vector<std::string>{"AppData\\Roaming\\Vendor", "AppData\\Roaming\\Vendor\\Other",
                                                       "AppData\\Roaming\\Vendor\\Product"}));
  EXPECT_EQ(found[0].Name, "Данные профиля (AppData Roaming: Vendor)");
  // The vendor's size includes its subfolders, which are also listed as items of their own. Adding
  // up the three sizes would give 400 for 200 bytes on disk.
  EXPECT_EQ(found[0].Size, 200);
  EXPECT_EQ(found[0].Children.size(), 2u);
  EXPECT_EQ(found[2].Name, "Данные профиля (AppData Roaming: Vendor\\Product)");
  EXPECT_EQ(found[2].ID, "AppData\\Roaming\\Vendor\\Product");
  EXPECT_EQ(found[2].Category, "appdata");
  EXPECT_EQ(found[2].FormattedSize, "100 B");
  EXPECT_TRUE(found[2].IsSelected);

  auto local = findMatchingAppDataDirsStrict(*files, kProfile, "", "shared");
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[1].Name, "Данные профиля (AppData Local: Shared)");
}

TEST_F(AppDataMatching, UnreadableFoldersContributeNothing) {
  FaultFileSystem faulty(files);
  // Roaming fails as a whole area, so nothing below it is found. Local can still be listed and
  // Shared matches by name, but its contents cannot be counted.
  faulty.unlistable = {"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Local\\Shared"};
  EXPECT_TRUE(findMatchingAppDataDirsStrict(faulty, kProfile, "", "telegram").empty());
  // The unlistable match has no bytes to offer; the Roaming one is gone with its area.
  EXPECT_TRUE(findMatchingAppDataDirsStrict(faulty, kProfile, "", "shared").empty());
  // A profile that does not exist gives an empty list, not an error.
  EXPECT_TRUE(findMatchingAppDataDirsStrict(*files, "C:\\Users\\nobody", "", "shared").empty());
}

TEST(ExactAppDataDirs, FindsNamedFoldersRoamingFirstInNameOrder) {
  TempDrive drive;
  drive.writeFile("Users/u/AppData/Roaming/1C/a.bin", 10);
  drive.writeFile("Users/u/AppData/Roaming/1cv8/b.bin", 20);
  drive.writeFile("Users/u/AppData/Roaming/1cv8c", 30);  // a file
  drive.writeFile("Users/u/AppData/Local/1C/c.bin", 40);
  drive.writeFile("Users/u/AppData/Local/1cv8c/empty.bin", 0);
  auto files = drive.fileSystem();

  // Three names in two areas make six places, and three come back. In Roaming 1cv8c is a plain
  // file, in Local it is a folder without bytes, and Local has no 1cv8.
  auto found = findExactAppDataDirs(*files, kProfile, {"1C", "1cv8c", "1cv8"});
  ASSERT_EQ(relPaths(found), (std::vector<std::string>{"AppData\\Roaming\\1C", "AppData\\Roaming\\1cv8",
                                                       "AppData\\Local\\1C"}));
  EXPECT_EQ(found[0].Name, "Данные профиля (AppData Roaming: 1C)");
  EXPECT_EQ(found[2].Name, "Данные профиля (AppData Local: 1C)");
  EXPECT_EQ(found[2].Category, "appdata");
  EXPECT_EQ(found[2].Size, 40);
  // With no names there is nothing to look for, and a missing profile is treated in the same way.
  EXPECT_TRUE(findExactAppDataDirs(*files, kProfile, {}).empty());
  EXPECT_TRUE(findExactAppDataDirs(*files, "C:\\Users\\nobody", {"1C"}).empty());
}

}  // namespace
}  // namespace ferrywise::scanner
