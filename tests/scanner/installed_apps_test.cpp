/*
 * Checks how installed programs are found, from single name rules up to a full scan. The first
 * tests feed tables to the functions that sort names and clean folder paths; the last two run
 * getInstalledApps, which joins uninstall entries from the registry with folders found on disk.
 * TempDrive supplies real folders under a drive letter and FakeRegistry the uninstall keys, and
 * both must be filled before the scan. For an old installation the scan also goes through a
 * registry tool; ScriptedTool takes that place and records the load and unload calls, whose order
 * matters.
 */
#include "scanner/installed_apps.h"

#include <gtest/gtest.h>

#include "support/fake_registry.h"
#include "support/temp_drive.h"
#include "support/tree_lookup.h"

namespace ferrywise::scanner {
namespace {

using ferrywise::testing::appNamed;

using namespace std::string_view_literals;
using platform::RegistryHive;
using ferrywise::testing::FakeRegistry;
using ferrywise::testing::TempDrive;

// Records the tool's calls; "load" answers with `loadStatus`.
class ScriptedTool final : public platform::RegistryTool {
 public:
  // Read at the time of each run, so a test can change it between two scans that share the same
  // tool.
  int loadStatus = 0;
  // Mutable because run is const in the interface. Calls pile up in order across scans, so a test
  // that counts them for a second scan must clear the list first.
  mutable std::vector<std::vector<std::string>> calls;
  Result<platform::ProcessOutcome> run(const std::vector<std::string>& arguments) const override {
    calls.push_back(arguments);
    platform::ProcessOutcome outcome;
    // at() throws on an empty argument list instead of reading past its end. Commands other than
    // "load" report 0, so unloading succeeds in these tests.
    outcome.exitStatus = arguments.at(0) == "load" ? loadStatus : 0;
    return outcome;
  }
};

TEST(InstalledApps, SystemComponentsAndIgnoredFolders) {
  // "HP LaserJet" against "HPLIP" shows that starting with the letters HP is not enough, and the
  // Cyrillic row that names outside ASCII are matched too.
  const std::pair<const char*, bool> names[] = {
      {"Microsoft Visual C++ 2015 Redistributable", true}, {"IntelliJ IDEA", true}, {"HP LaserJet", true},
      {"HPLIP", false}, {"Рутокен Драйвер", true}, {"Python 3.11", true}, {"7-Zip", false},
      {"Telegram Desktop", false}, {"Notepad++", false}, {"Microsoft Office Professional", true},
  };
  for (const auto& [name, system] : names) EXPECT_EQ(isSystemApp(name), system) << name;
  // The upper-case row pins a match that ignores case.
  const std::pair<const char*, bool> folders[] = {
      {"Windows Defender", true}, {"COMMON FILES", true}, {"Microsoft Office", false}, {"WindowsApps", true},
      {"desktop.ini", true},      {"Windows", true},
  };
  for (const auto& [name, ignored] : folders) EXPECT_EQ(isIgnoredProgramDir(name), ignored) << name;
}

// The folder comes from the location, the icon or the uninstall command, and counts only when it
// exists on the drive. In "missing folder, then icon" the location C:\Nowhere is absent, so the
// icon C:\Program Files\App\a.ico is cut to its parent, which exists. When no hint leads to an
// existing folder the answer is empty.
TEST(InstalledApps, InstallFolderFromTheEntrysHints) {
  TempDrive drive;
  drive.makeDir("Program Files/App");
  // The version folder itself exists, so the expected parent C:\Program Files\Git proves that
  // 2.41.0 is stripped as a version and not skipped as missing.
  drive.makeDir("Program Files/Git/2.41.0");
  drive.makeDir("Program Files/Tool/v2");
  drive.makeDir("Program Files/Year/2023");
  // OldApp exists only below the old root and App only below the drive's own Program Files, so the
  // last two rows can tell a moved path from a kept one.
  drive.makeDir("old/Program Files/OldApp");
  auto files = drive.fileSystem();
  struct Case {
    const char* what;
    std::string_view root;
    // A string_view keeps the NUL at the start of the padded row; built from a plain C string,
    // that value would end there and be empty.
    std::string_view location;
    std::string_view icon;
    std::string_view uninstall;
    std::string_view expected;
  };
  const Case cases[] = {
      {"install location", "", "C:\\Program Files\\App\\", "", "", "C:\\Program Files\\App"},
      {"quoted, padded, NULs", "", "\0 \"C:\\Program Files\\App\" \0"sv, "", "",
       "C:\\Program Files\\App"},
      {"quoted icon with index", "", "", "\"C:\\Program Files\\App\\app.exe\",0", "", "C:\\Program Files\\App"},
      {"uninstaller with arguments", "", "", "", "\"C:\\Program Files\\App\\unins000.EXE\" /SILENT",
       "C:\\Program Files\\App"},
      {"msiexec from System32", "", "", "", "C:\\Windows\\System32\\MsiExec.exe /X{1234}", ""},
      {"msiexec without a folder", "", "", "", "MsiExec.exe /I{1234}", ""},
      {"version folder", "", "C:\\Program Files\\Git\\2.41.0", "", "", "C:\\Program Files\\Git"},
      {"v2 is no version", "", "C:\\Program Files\\Tool\\v2", "", "", "C:\\Program Files\\Tool\\v2"},
      {"2023 is no version", "", "C:\\Program Files\\Year\\2023", "", "", "C:\\Program Files\\Year\\2023"},
      {"missing folder, then icon", "", "C:\\Nowhere", "C:\\Program Files\\App\\a.ico", "", "C:\\Program Files\\App"},
      {"nothing exists", "", "C:\\Nowhere", "C:\\Gone\\a.exe,1", "C:\\Gone\\u.exe", ""},
      {"moved under the old root", "C:\\old\\", "C:\\Program Files\\OldApp", "", "", "C:\\old\\Program Files\\OldApp"},
      {"running system's folder kept", "C:\\old\\", "C:\\Program Files\\App", "", "", "C:\\Program Files\\App"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanInstallPathSysRoot(*files, c.root, c.location, c.icon, c.uninstall), c.expected) << c.what;
  }
}

// A path moves only when the same path below the old root exists. C:\Program Files\App swaps its
// drive for D:\Windows.old, where App was created; C:\Program Files\Gone has no such copy and
// comes back as given.
TEST(InstalledApps, PathsMoveUnderTheOldRootWhenThatCopyExists) {
  TempDrive drive;
  drive.makeDir("Windows.old/Program Files/App");
  drive.makeDir("Program Files/Other");
  auto files = drive.fileSystem('D');
  // The row ending in "\." is tidied even though it is not moved. The lower-case row is already
  // below the root, so it must not be prefixed a second time, and it keeps its own spelling. An
  // empty path stays empty instead of turning into the root.
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Program Files\\App", "D:\\Windows.old\\Program Files\\App"},
      {"D:\\Program Files\\Other\\.", "D:\\Program Files\\Other"},
      {"C:\\Program Files\\Gone", "C:\\Program Files\\Gone"},
      {"d:\\windows.old\\Program Files\\App", "d:\\windows.old\\Program Files\\App"},
      {"", ""},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(fixInstallLocationForSysRoot(*files, "D:\\Windows.old\\", path), expected) << path;
  }
}

// Registry entries and program folders are merged by name, with case and outer spaces ignored. "
// foo " and "Foo" end as one app, and Bar's entry, which has no folder, is joined to the folder
// Bar under Program Files (x86). Baz has a folder and no entry, and is still listed.
TEST(InstalledApps, RunningSystemEntriesAndProgramFolders) {
  TempDrive drive;
  drive.makeDir("Program Files/Foo");
  drive.makeDir("Program Files/Windows Defender");
  drive.makeDir("Program Files (x86)/Bar");
  // A plain file among the program folders must not become an app.
  drive.writeFile("Program Files/readme.txt", 1);
  drive.makeDir("Users/u/AppData/Local/Programs/Baz");
  platform::Platform platform;
  platform.files = drive.fileSystem();
  auto registry = std::make_shared<FakeRegistry>();
  const std::string uninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  registry->set(RegistryHive::LocalMachine, uninstall + "{1}", "DisplayName", " foo ");
  registry->set(RegistryHive::LocalMachine, wow + "{2}", "DisplayName", "Foo");
  registry->set(RegistryHive::LocalMachine, wow + "{2}", "InstallLocation", "C:\\Program Files\\Foo");
  registry->set(RegistryHive::LocalMachine, uninstall + "{3}", "DisplayName", "Microsoft .NET Runtime");
  // An entry without a display name adds no app of its own, even when its folder exists.
  registry->set(RegistryHive::LocalMachine, uninstall + "{4}", "InstallLocation", "C:\\Program Files\\Foo");
  registry->set(RegistryHive::CurrentUser, uninstall + "{5}", "DisplayName", "Bar");
  platform.registry = registry;

  // The last argument marks the running system, whose own registry is read; the test of the old
  // installation passes false.
  auto list = getInstalledApps(platform, "C:\\", "C:\\Users\\u", true);
  std::vector<std::string> names;
  for (const auto& info : list) names.push_back(info.Name);
  // Comparing whole vectors fixes the order as well as the content, so a second Foo or a misplaced
  // name fails.
  EXPECT_EQ(names, (std::vector<std::string>{"Bar", "Baz", "Foo"}));
  EXPECT_EQ(appNamed(list, "Foo")->InstallLocation, "C:\\Program Files\\Foo")
      << "a later entry with a folder replaces one without";
  EXPECT_EQ(appNamed(list, "Bar")->InstallLocation, "C:\\Program Files (x86)\\Bar")
      << "an entry that named no folder takes the program folder of its name";
  EXPECT_EQ(appNamed(list, "Baz")->InstallLocation, "C:\\Users\\u\\AppData\\Local\\Programs\\Baz");
  EXPECT_EQ(appNamed(list, "Baz")->NormalizedName, "baz");
}

// The scan mounts the old SOFTWARE hive, reads its uninstall entries and unmounts it. Entries name
// paths as the old system saw them, so C:\Program Files\Foo has to come out as D:\old\Program
// Files\Foo.
TEST(InstalledApps, OldProgramHiveIsMountedAndAlwaysUnmounted) {
  TempDrive drive;
  drive.writeFile("old/Windows/System32/config/SOFTWARE", 10);
  drive.makeDir("old/Program Files/Local App");
  drive.makeDir("old/Program Files/Foo");
  platform::Platform platform;
  platform.files = drive.fileSystem('D');
  auto registry = std::make_shared<FakeRegistry>();
  // The scripted tool loads nothing, so the keys are placed in advance where the mount under
  // HKEY_USERS would make them appear.
  const std::string mounted = std::string(kSoftwareMountName) + "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  registry->set(RegistryHive::Users, mounted + "{1}", "DisplayName", "Foo");
  registry->set(RegistryHive::Users, mounted + "{1}", "InstallLocation", "C:\\Program Files\\Foo");
  registry->set(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{9}",
                "DisplayName", "Running System App");
  platform.registry = registry;
  auto tool = std::make_shared<ScriptedTool>();
  platform.registryTool = tool;

  auto list = getInstalledApps(platform, "D:\\old\\", "D:\\old\\Users\\u", false);
  // Fatal, because the next checks index both calls.
  ASSERT_EQ(tool->calls.size(), 2u);
  EXPECT_EQ(tool->calls[0], (std::vector<std::string>{"load", "HKU\\FerrywiseTempSoftware",
                                                      "D:\\old\\Windows\\System32\\config\\SOFTWARE"}));
  EXPECT_EQ(tool->calls[1], (std::vector<std::string>{"unload", "HKU\\FerrywiseTempSoftware"}));
  ASSERT_NE(appNamed(list, "Foo"), nullptr);
  EXPECT_EQ(appNamed(list, "Foo")->InstallLocation, "D:\\old\\Program Files\\Foo");
  EXPECT_NE(appNamed(list, "Local App"), nullptr);
  EXPECT_EQ(appNamed(list, "Running System App"), nullptr) << "the running system's registry is not read";

  // A mount that fails (a name left over from a crashed run) leaves the program folders.
  tool->calls.clear();
  // A nonzero status from "load" means that nothing was mounted, so no unload may follow.
  tool->loadStatus = 1;
  list = getInstalledApps(platform, "D:\\old\\", "D:\\old\\Users\\u", false);
  ASSERT_EQ(tool->calls.size(), 1u) << "nothing to unmount";
  ASSERT_NE(appNamed(list, "Foo"), nullptr);
  EXPECT_EQ(appNamed(list, "Foo")->InstallLocation, "D:\\old\\Program Files\\Foo");
  // Foo and Local App, both of them folders below D:\old\Program Files.
  EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace ferrywise::scanner
