// An old installation laid out as real Windows 10/11 programs lay out their data (the reference catalogue
// in shared/realdata/layouts, read in place), with a real user hive: the scan offers every place of data,
// the move of every ticked row carries it into the current profile and leaves every cache behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "app/app.h"
#include "platform/json.h"
#include "platform/win_path.h"
#include "support/archive_fixture.h"
#include "support/fake_shell.h"
#include "support/realdata.h"
#include "support/test_platform.h"

namespace ferrywise::app {
namespace {

using namespace ferrywise::testing;
namespace fs = std::filesystem;

constexpr const char* kOldRoot = "D:\\Windows.old";
constexpr const char* kOldProfile = "D:\\Windows.old\\Users\\tony";

class QuietTaskList final : public platform::ConsoleTool {
 public:
  Result<platform::ProcessOutcome> run(const std::vector<std::string>&) const override {
    return platform::ProcessOutcome{0, "\"Image Name\",\"PID\"\r\n"};
  }
};

// One reference location as a concrete place: "*" made a sample name, "<any other folder>" a folder of the
// user's own at the root.
std::string concrete(std::string location) {
  location = std::regex_replace(location, std::regex("<any other folder>"), "Projects");
  location = std::regex_replace(location, std::regex("\\*\\.acf"), "appmanifest_10.acf");
  location = std::regex_replace(location, std::regex("OneDrive - \\*"), "OneDrive - Contoso");
  location = std::regex_replace(location, std::regex("\\*"), "Sample1");
  return location;
}

// Where a location lies on drive D, relative to the drive's root with "/" between elements.
std::string onDrive(const std::string& location) {
  constexpr std::string_view kRoot = "%SystemDrive%\\";
  std::string path = location.starts_with(kRoot) ? "Windows.old\\" + location.substr(kRoot.size())
                                                 : "Windows.old\\Users\\tony\\" + location;
  return platform::withSlashes(path);
}

std::string windowsPath(const std::string& location) {
  return platform::joinPath("D:\\", platform::withBackslashes(onDrive(location)));
}

bool namesFile(const std::string& location) {
  static const std::regex extension(R"([^\\.][^\\]*\.[A-Za-z0-9]{2,6}$)");
  static const std::set<std::string> plainFiles = {".gitconfig", ".npmrc", ".wslconfig", "TranscodedWallpaper", "hosts"};
  std::string last(platform::lastElement(location));
  return plainFiles.count(last) || std::regex_search(last, extension);
}

struct Row {
  std::string path;  // absolute, as the scan names it
};

void collectRows(const Json& items, const std::string& profile, std::vector<std::string>& paths,
                 std::vector<std::string>& keys) {
  if (!items.is_array()) return;
  for (const auto& item : items) {
    std::string rel = item.value("relPath", "");
    if (rel.starts_with("Registry:")) {
      keys.push_back(rel.substr(9));
    } else if (rel.starts_with("AbsPath:")) {
      paths.push_back(rel.substr(8));
    } else if (!rel.empty()) {
      paths.push_back(platform::joinPath(profile, rel));
    }
    if (item.contains("children")) collectRows(item["children"], profile, paths, keys);
  }
}

class RealLayoutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path layouts = realdataPath("layouts/locations.json");
    fs::path hive = realdataPath("hives/win10_regipy_NTUSER_with_winscp.DAT");
    if (layouts.empty() || !fs::exists(layouts) || !fs::exists(hive)) GTEST_SKIP() << "no real layouts here";
    std::ifstream in(layouts);
    reference = Json::parse(in);
    c.makeDir("Users/me");
    c.makeDir("Temp");
    fs::create_directories(d.hostPath("Windows.old/Users/tony"));
    fs::copy_file(hive, d.hostPath("Windows.old/Users/tony/NTUSER.DAT"));
    d.makeDir("Windows.old/Windows/System32/config");
    build();
    platform = platformOn({{'C', &c}, {'D', &d}},
                          {{"USERPROFILE", "C:\\Users\\me"}, {"TEMP", "C:\\Temp"}, {"SystemDrive", "C:"}});
    platform.taskList = std::make_shared<QuietTaskList>();
  }

  // Each place of data gets a file of its own; each cache a file that must stay behind.
  void build() {
    int serial = 0;
    for (const auto& entry : reference["entries"]) {
      for (const auto& location : entry.value("move", Json::array())) {
        std::string place = concrete(location.get<std::string>());
        std::string file = namesFile(place) ? onDrive(place) : onDrive(place) + "/data" + std::to_string(++serial) + ".bin";
        d.writeText(file, "data of " + place);
        dataFiles.push_back(file);
      }
      for (const auto& location : entry.value("skip", Json::array())) {
        std::string place = concrete(location.get<std::string>());
        if (namesFile(place)) continue;
        std::string file = onDrive(place) + "/junk" + std::to_string(++serial) + ".bin";
        d.writeText(file, "cache");
        junkFiles.push_back(file);
      }
    }
    for (const auto& name : reference["root_leftovers"]["names"]) {
      std::string file = "Windows.old/" + name.get<std::string>() + "/setup.bin";
      d.writeText(file, "leftover");
      junkFiles.push_back(file);
    }
    d.writeText("Windows.old/Users/tony/AppData/Roaming/Thunderbird/Profiles/ab12.default-release/Mail/Local Folders/Inbox",
                "From - Mon Jan 04 2027\nSubject: kept\n\nmail that exists nowhere else\n");
  }

  Json scan(App& app) {
    auto scanned = app.ScanOldSystem(kOldRoot);
    EXPECT_TRUE(scanned) << (scanned ? "" : scanned.error().message());
    if (!scanned) return Json();
    Json json = *scanned;
    return json;
  }

  Json reference;
  TempDrive c, d;
  platform::Platform platform;
  FakeShell shell;
  std::vector<std::string> dataFiles;
  std::vector<std::string> junkFiles;
};

TEST_F(RealLayoutsTest, EveryPlaceOfDataIsOfferedAndEveryKeyIsTheHives) {
  App app(platform);
  app.startup(&shell);
  Json system = scan(app);
  ASSERT_TRUE(system.is_object());
  const Json& profile = system["profiles"][0];
  ASSERT_EQ(profile["username"], "tony");
  std::vector<std::string> paths, keys;
  collectRows(profile["items"], kOldProfile, paths, keys);

  for (const auto& entry : reference["entries"]) {
    for (const auto& location : entry.value("move", Json::array())) {
      std::string place = windowsPath(concrete(location.get<std::string>()));
      bool offered = std::any_of(paths.begin(), paths.end(), [&](const auto& row) { return platform::isWithin(row, place); });
      EXPECT_TRUE(offered) << entry["id"].get<std::string>() << ": " << place;
    }
  }

  ASSERT_TRUE(platform.registryTool->run({"load", "HKU\\RealLayouts", std::string(kOldProfile) + "\\NTUSER.DAT"}));
  EXPECT_FALSE(keys.empty()) << "the real hive holds keys the catalogue knows";
  std::vector<std::string> never;
  for (const auto& key : reference["never_offer_registry"]["exact"]) never.push_back(key.get<std::string>());
  for (const auto& key : keys) {
    EXPECT_TRUE(platform.registry->openKey(platform::RegistryHive::Users, "RealLayouts\\" + key)) << key;
    for (const auto& whole : never) EXPECT_FALSE(platform::samePath(whole, key)) << key << " offered whole";
    for (const auto& subtree : reference["never_offer_registry"]["subtree"]) {
      EXPECT_FALSE(platform::isWithin(subtree.get<std::string>(), key)) << key << " is never offered";
    }
  }
  platform.registryTool->run({"unload", "HKU\\RealLayouts"});
  for (const char* known : {"SimonTatham\\PuTTY", "Martin Prikryl\\WinSCP 2", "7-Zip"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), std::string("Software\\") + known), keys.end()) << known;
  }
}

TEST_F(RealLayoutsTest, MovingEveryTickedRowCarriesTheDataAndLeavesTheCachesBehind) {
  App app(platform);
  app.startup(&shell);
  Json system = scan(app);
  ASSERT_TRUE(system.is_object());
  const Json& profile = system["profiles"][0];
  std::vector<std::string> selection;
  std::function<void(const Json&)> tick = [&](const Json& items) {
    for (const auto& item : items) {
      std::string rel = item.value("relPath", "");
      if (!rel.empty()) {
        selection.push_back(rel);
      } else if (item.contains("children")) {
        tick(item["children"]);
      }
    }
  };
  tick(profile["items"]);
  ASSERT_FALSE(selection.empty());
  (void)app.StartRestoreOperation(kOldProfile, selection, "direct", "", "", false);

  EXPECT_FALSE(fs::exists(c.hostPath("Users/tony"))) << "no folder is named after the old user";
  for (const auto& junk : junkFiles) {
    std::string below = junk.substr(std::string("Windows.old/").size());
    std::string inProfile = below.starts_with("Users/tony/") ? "Users/me/" + below.substr(11) : below;
    EXPECT_FALSE(fs::exists(c.hostPath(inProfile))) << "a cache was moved: " << junk;
  }
  std::string inbox = "AppData/Roaming/Thunderbird/Profiles/ab12.default-release/Mail/Local Folders/Inbox";
  EXPECT_EQ(readHostFile(c.hostPath("Users/me/" + inbox)), readHostFile(d.hostPath("Windows.old/Users/tony/" + inbox)));
}

}  // namespace
}  // namespace ferrywise::app
