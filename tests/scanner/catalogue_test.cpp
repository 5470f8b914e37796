#include "scanner/catalogue.h"

#include <gtest/gtest.h>

#include "scanner/app_names.h"
#include "scanner/leave_out.h"

namespace ferrywise::scanner {
namespace {

TEST(Catalogue, TheBuiltInCatalogueReadsWhole) {
  auto parsed = parseCatalogue(catalogueJsonText());
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->entries.size(), builtinCatalogue().entries.size());
  for (const char* id : {"thunderbird", "vscode", "putty", "winscp", "outlook", "steam", "opera_gx", "total_commander"}) {
    EXPECT_NE(builtinCatalogue().byId(id), nullptr) << id;
  }
}

TEST(Catalogue, MalformedEntriesAreRefused) {
  auto withEntries = [](const std::string& entries) {
    return R"({"format": "ferrywise-catalogue/1", "entries": [)" + entries + "]}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "не JSON-объект"},
      {R"({"format": "other/1", "entries": []})", "неизвестный формат"},
      {withEntries(R"({"name": "A", "group": "program"})"), "нет поля id"},
      {withEntries(R"({"id": "a", "name": "A", "group": "toys"})"), "неизвестная группа toys"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "data": ["C:\\Data"]})"), "путь не относительный"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "data": ["AppData\\..\\x"]})"), "путь не относительный"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "data": ["\\Data"]})"), "путь не относительный"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "install": ["Apps\\*"]})"), "путь не относительный"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "data": 5})"), "поле data не список"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "skipNames": ["@none"]})"), "нет набора имен @none"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "protected": "none"})"), "нет пояснения none"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "registry": ["\\Software"]})"),
       "раздел реестра не относительный"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program"}, {"id": "a", "name": "B", "group": "program"})"),
       "id повторяется"},
      {withEntries(R"({"id": "a", "name": "A", "group": "program", "data": ["AppData\\Roaming\\X"]},
                      {"id": "b", "name": "B", "group": "mail", "data": ["appdata\\roaming\\x"]})"),
       "уже заявила запись a"},
  };
  for (const auto& [text, why] : cases) {
    auto parsed = parseCatalogue(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().message().find(why), std::string::npos) << parsed.error().message();
  }
}

TEST(Catalogue, ProgramsAreRecognisedByTheirRealNames) {
  const Catalogue& catalogue = builtinCatalogue();
  const std::pair<const char*, const char*> names[] = {
      {"7-Zip 23.01 (x64)", "sevenzip"},          {"Notepad++ (64-bit x64)", "notepadpp"},
      {"Microsoft Visual Studio Code", "vscode"}, {"Total Commander 64+32-bit (Remove or Repair)", "total_commander"},
      {"Google Chrome Beta", "chrome_beta"},      {"Google Chrome", "chrome"},
      {"Opera GX Stable 105.0", "opera_gx"},      {"Mozilla Thunderbird (x64 ru)", "thunderbird"},
      {"KeePassXC", "keepassxc"},                 {"KeePass Password Safe 2.55", "keepass"},
      {"OpenVPN Connect", "openvpn_connect"},     {"OpenVPN 2.6.8-I001 amd64", "openvpn_gui"},
      {"Yandex Disk", nullptr},                   {"Chrome Remote Desktop Host", nullptr},
  };
  for (const auto& [name, id] : names) {
    const CatalogueEntry* entry = catalogue.recognise(name);
    EXPECT_EQ(entry ? entry->id : std::string(), id ? std::string(id) : std::string()) << name;
  }
  ASSERT_NE(catalogue.recogniseFolder("totalcmd"), nullptr);
  EXPECT_EQ(catalogue.recogniseFolder("totalcmd")->id, "total_commander");
  EXPECT_EQ(catalogue.recogniseFolder("Microsoft VS Code")->id, "vscode");
}

TEST(Catalogue, KeysThatAreNeverImportedWhole) {
  const Catalogue& catalogue = builtinCatalogue();
  const std::pair<const char*, bool> keys[] = {
      {"Software\\Microsoft", false},
      {"software\\microsoft\\", false},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Sub", false},
      {"Software\\Classes\\.txt", false},
      {"Software\\Google", false},
      {"Software\\Microsoft\\Office\\16.0\\Outlook", true},
      {"Software\\SimonTatham\\PuTTY", true},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx", true},
      {"Environment", true},
  };
  for (const auto& [key, allowed] : keys) EXPECT_EQ(catalogue.registryAllowed(key), allowed) << key;
}

TEST(Catalogue, ProductNamesWithoutVersionsAndMachines) {
  const std::pair<const char*, const char*> names[] = {
      {"7-Zip 23.01 (x64)", "7zip"}, {"7-Zip", "7zip"},           {"Notepad++ (64-bit x64)", "notepad"},
      {"GIMP 2.10.34", "gimp"},      {"VLC media player", "vlcmediaplayer"}, {"Foo 2023", "foo"},
      {"2048", "2048"},              {"Python 3.11.4 (64-bit)", "python"},
  };
  for (const auto& [name, key] : names) EXPECT_EQ(productKey(name), key) << name;
}

TEST(LeaveOut, CachesAreLeftOutWithinTheirProgramsFoldersOnly) {
  LeaveOut leaveOut(builtinCatalogue(), "D:\\Old\\Users\\Anna", "D:\\Old", {"D:\\Old\\Users\\Anna\\OneDrive\\Documents"});
  const std::pair<const char*, bool> folders[] = {
      {"D:\\Old\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Default\\Service Worker\\ScriptCache", true},
      {"D:\\Old\\Users\\Anna\\AppData\\Local\\Google\\Chrome\\User Data\\Safe Browsing", true},
      {"D:\\old\\users\\anna\\appdata\\local\\google\\chrome\\user data\\safe_browsing", true},
      {"D:\\Old\\Users\\Anna\\Documents\\Safe Browsing", false},
      {"D:\\Old\\Users\\Anna\\AppData\\Local\\JetBrains\\PyCharm2024.1\\index", true},
      {"D:\\Old\\Users\\Anna\\Documents\\index", false},
      {"D:\\Old\\Users\\Anna\\AppData\\Roaming\\Telegram Desktop\\tdata\\user_data", true},
      {"D:\\Old\\Users\\Anna\\AppData\\Roaming\\Telegram Desktop\\tdata\\D877F783D5D3EF8C", false},
      {"D:\\Old\\Program Files (x86)\\Steam\\steamapps\\downloading", true},
      {"D:\\Old\\Program Files (x86)\\Steam\\steamapps\\common", false},
      {"D:\\Old\\Users\\Anna\\AppData\\Local\\EpicGamesLauncher\\Saved\\webcache_4430", true},
      {"D:\\Old\\Users\\Anna\\.m2\\repository", true},
      {"D:\\Old\\Users\\Anna\\.m2\\conf", false},
      {"D:\\Old\\Users\\Anna\\OneDrive\\Documents", true},
      {"D:\\Old\\Users\\Anna\\OneDrive\\Pictures", false},
  };
  for (const auto& [path, left] : folders) {
    std::string_view name = std::string_view(path).substr(std::string_view(path).rfind('\\') + 1);
    EXPECT_EQ(leaveOut.folder(path, name), left) << path;
  }
}

}  // namespace
}  // namespace ferrywise::scanner
