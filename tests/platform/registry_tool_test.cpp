/*
 * Checks how the registry tool mounts hive files below HKU and removes them again, and which
 * command lines it refuses. Each test runs commands through a platform built on a temporary drive,
 * then looks through the platform's registry reader to see what is really mounted. A mount lives
 * on the drive and not in the tool object, so it outlasts the platform that made it until an
 * unload removes it. The Old hive carries a display name that tells it apart from the Other hive.
 */
#include "platform/posix/posix_registry_tool.h"

#include <gtest/gtest.h>

#include "support/hive_fixture.h"
#include "support/temp_drive.h"
#include "support/test_platform.h"

namespace ferrywise::platform::posix {
namespace {

using ferrywise::testing::platformOn;
using ferrywise::testing::TempDrive;
using ferrywise::testing::writeHive;

constexpr const char* kSuccess = "The operation completed successfully.\r\n";

// Two platforms on one drive with the temporary folder on it share the mounts, as two runs on one machine do.
class RegistryToolTest : public ::testing::Test {
 protected:
  RegistryToolTest() {
    writeHive(drive.hostPath("Old/Windows/System32/config/SOFTWARE"),
              {{"Microsoft\\Windows\\CurrentVersion\\Uninstall\\App", {{"DisplayName", "Old App"}}}});
    writeHive(drive.hostPath("Other/NTUSER.DAT"), {{"Software\\Other", {}}});
    // The text file and the folder exist but are not hives; the test of unloadable files uses
    // both.
    drive.writeText("Old/notes.txt", "not a hive");
    drive.makeDir("Old/Folder");
  }

  // Every call builds a separate platform with the same TEMP, so two of them have only the drive
  // in common.
  Platform makePlatform() { return platformOn(drive, {{"TEMP", "C:\\Temp"}}); }

  ProcessOutcome run(const Platform& p, std::vector<std::string> arguments) {
    auto outcome = p.registryTool->run(arguments);
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome ? *outcome : ProcessOutcome{};
  }

  // Reads a value that only the Old hive has, so the answer "Old App" shows which file is behind
  // the mount name. Errors come back in angle brackets.
  std::string displayName(const Platform& p, std::string_view mount) {
    auto key = p.registry->openKey(RegistryHive::Users,
                                   std::string(mount) + "\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App");
    if (!key) return "<" + key.error().message() + ">";
    auto text = (*key)->readString("DisplayName");
    return text ? *text : "<" + text.error().message() + ">";
  }

  TempDrive drive;
  Platform platform = makePlatform();
};

TEST_F(RegistryToolTest, LoadMountsTheHiveAndUnloadRemovesIt) {
  // The path is in lower case although the file was written in mixed case, so the lookup on the
  // drive has to ignore case.
  auto loaded = run(platform, {"load", "HKU\\FerrywiseTempSoftware", "C:\\old\\windows\\system32\\config\\software"});
  EXPECT_EQ(loaded.exitStatus, 0);
  EXPECT_EQ(loaded.output, kSuccess);
  EXPECT_EQ(displayName(platform, "FerrywiseTempSoftware"), "Old App");
  EXPECT_EQ(displayName(platform, "FERRYWISETEMPSOFTWARE"), "Old App");

  // The verb, the root and the mount name all differ in spelling from the load command, yet must
  // reach the same mount.
  auto unloaded = run(platform, {"UNLOAD", "hkey_users\\ferrywisetempsoftware"});
  EXPECT_EQ(unloaded.exitStatus, 0);
  EXPECT_EQ(unloaded.output, kSuccess);
  auto gone = platform.registry->openKey(RegistryHive::Users, "FerrywiseTempSoftware\\Microsoft");
  ASSERT_FALSE(gone);
  // The kind matters: after the unload the key is simply absent, not unreadable.
  EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);

  auto again = run(platform, {"unload", "HKU\\FerrywiseTempSoftware"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.output.rfind("ERROR: ", 0), 0u) << again.output;
}

TEST_F(RegistryToolTest, ATakenNameCannotBeLoadedAgain) {
  ASSERT_EQ(run(platform, {"load", "HKU\\FerrywiseTemp", "C:\\Old\\Windows\\System32\\config\\SOFTWARE"}).exitStatus, 0);
  // Long root name and other case, but still the same mount, so the name counts as taken.
  auto second = run(platform, {"load", "HKEY_USERS\\ferrywisetemp", "C:\\Other\\NTUSER.DAT"});
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(second.output.rfind("ERROR: ", 0), 0u) << second.output;
  EXPECT_EQ(displayName(platform, "FerrywiseTemp"), "Old App") << "the first mount stays as it was";
  // The same file loads under a free name, which shows that the refusal was about the name and not
  // about the hive.
  EXPECT_EQ(run(platform, {"load", "HKU\\AnotherName", "C:\\Other\\NTUSER.DAT"}).exitStatus, 0);
}

TEST_F(RegistryToolTest, AMountLeftByACrashedRunMakesLoadFailUntilUnloaded) {
  {
    Platform crashed = makePlatform();
    ASSERT_EQ(run(crashed, {"load", "HKU\\FerrywiseTempSoftware", "C:\\Old\\Windows\\System32\\config\\SOFTWARE"}).exitStatus, 0);
  }  // that run ended without unloading

  Platform next = makePlatform();
  EXPECT_EQ(run(next, {"load", "HKU\\FerrywiseTempSoftware", "C:\\Other\\NTUSER.DAT"}).exitStatus, 1);
  // The failed load must not have redirected the name to the Other hive.
  EXPECT_EQ(displayName(next, "FerrywiseTempSoftware"), "Old App");
  EXPECT_EQ(run(next, {"unload", "HKU\\FerrywiseTempSoftware"}).exitStatus, 0);
  EXPECT_EQ(run(next, {"load", "HKU\\FerrywiseTempSoftware", "C:\\Other\\NTUSER.DAT"}).exitStatus, 0);
}

TEST_F(RegistryToolTest, FilesThatAreNotLoadableFailAndLeaveTheNameFree) {
  // In order: a missing file, a missing folder, a text file, a folder, a drive that is not mapped
  // and a path without a drive.
  for (const char* file : {"C:\\Old\\missing.dat", "C:\\Nowhere\\at\\all.dat", "C:\\Old\\notes.txt", "C:\\Old\\Folder",
                           "Z:\\unmapped.dat", "relative.dat"}) {
    SCOPED_TRACE(file);
    auto failed = run(platform, {"load", "HKU\\FerrywiseTemp", file});
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(failed.output.rfind("ERROR: ", 0), 0u) << failed.output;
  }
  // If one of the failed loads had kept the name, this one would be refused.
  EXPECT_EQ(run(platform, {"load", "HKU\\FerrywiseTemp", "C:\\Other\\NTUSER.DAT"}).exitStatus, 0);
}

TEST_F(RegistryToolTest, BadArgumentsAreRefused) {
  const std::string hive = "C:\\Other\\NTUSER.DAT";
  // The load cases that give a path use a hive that does load elsewhere, so only the arguments can
  // be the reason for refusal. The mount name must be exactly one element directly below HKU,
  // which rules out "HKU\", "HKU" and "HKU\a\b".
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {},
           {"query", "HKU\\x"},
           {"export", "HKU\\x"},
           {"export", "HKU\\x", "C:\\out.reg", "/f"},
           {"export", "NOTAROOT\\x", "C:\\out.reg"},
           {"import"},
           {"import", "C:\\a.reg", "C:\\b.reg"},
           {"load"},
           {"load", "HKU\\x"},
           {"load", "HKU\\x", hive, "/y"},
           {"load", "HKU\\", hive},
           {"load", "HKU", hive},
           {"load", "HKU\\a\\b", hive},
           {"load", "HKCU\\x", hive},
           {"load", "HKLM\\x", hive},
           {"load", "\\\\server\\HKU\\x", hive},
           {"unload"},
           {"unload", "HKU\\x", "extra"},
           {"unload", "HKCU\\x"},
       }) {
    std::string shown;
    for (const auto& a : arguments) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    auto refused = run(platform, arguments);
    EXPECT_EQ(refused.exitStatus, 1);
    // "Invalid" separates these from commands that are well formed but fail on a file or a name.
    EXPECT_EQ(refused.output.rfind("ERROR: Invalid ", 0), 0u) << refused.output;
  }
  // Several refused loads named x, and none may have left a mount behind.
  EXPECT_FALSE(platform.registry->openKey(RegistryHive::Users, "x"));
}

}  // namespace
}  // namespace ferrywise::platform::posix
