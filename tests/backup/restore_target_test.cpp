#include "backup/restore_target.h"

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "backup/entry_names.h"
#include "platform/profile_places.h"

#include <algorithm>

namespace ferrywise::backup {
namespace {

// Archives name places as the old system had them (C:\Users\Anna, D:\Windows.old\...); everything from a
// profile lands in the target profile, never in a folder named after the old user.
TEST(RestorePlaces, OldProfilesLandInTheTargetProfileAndOldRootsOnTheSystemDrive) {
  struct Case {
    const char* path;
    const char* systemDrive;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\Users\\Anna\\AppData\\Local\\Programs\\Opera", "C:", "C:\\Users\\Carl\\AppData\\Local\\Programs\\Opera"},
      {"c:\\users\\ANNA", "C:", "C:\\Users\\Carl"},
      {"D:\\Windows.old\\Users\\Bob\\Desktop", "C:", "C:\\Users\\Carl\\Desktop"},
      {"C:\\Users\\Public\\Documents\\a.txt", "C:", "C:\\Users\\Public\\Documents\\a.txt"},
      {"E:\\Windows.old\\ProgramData\\App", "C:", "C:\\ProgramData\\App"},
      {"D:\\Data\\Windows.old", "C:", "D:\\Data\\Windows.old"},
      {"D:\\WINDOWS.OLD.000\\Games\\Save", "C:", "C:\\Games\\Save"},
      {"D:\\Windows.old\\Users\\..\\Games\\.\\Save\\", "", "C:\\Games\\Save"},
      {"D:\\Windows.old\\Users", "E:\\", "E:\\Users"},
      {"D:\\Projects", "C:", "D:\\Projects"},
      {"C:\\Games", "E:", "C:\\Games"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::placeOf(restorePlaces("C:\\Users\\Carl", "Anna", c.systemDrive), c.path).target, c.expected)
        << c.path;
  }
  // An old user's name from the manifest that is not a plain name names no profile.
  for (const char* oldUser : {"", ".", "..", "..\\Carl", "a/b", "CON"}) {
    EXPECT_TRUE(restorePlaces("C:\\Users\\Carl", oldUser, "C:").oldProfiles.empty()) << oldUser;
  }
  EXPECT_EQ(restorePlaces("C:\\Users\\Carl", "Anna", "C:").oldProfiles, std::vector<std::string>{"C:\\Users\\Anna"});
}

TEST(AbsoluteLocations, KeyedByLastElementTheLaterWinningAndOnlyAbsolutePlaces) {
  auto locations = absoluteLocationsOf({"Documents", "AbsPath:D:\\Projects", "Registry:Software\\A",
                                        "AbsPath:D:\\Windows.old\\Users\\Bob\\Projects", "AbsPath:E:\\Save",
                                        "AbsPath:relative\\Thing", "AbsPath:F:\\", "AbsPath:G:\\Data\\..."},
                                       restorePlaces("C:\\Users\\Carl", "Anna", "C:"));
  AbsoluteLocations expected = {{"Projects", "C:\\Users\\Carl\\Projects"}, {"Save", "E:\\Save"}};
  EXPECT_EQ(locations, expected);
}

// A known folder of the target profile that lives elsewhere takes what the archive holds under its name: the
// profile's own folder and the old profile's, recorded absolute.
TEST(AbsoluteLocations, TheTargetsKnownFoldersAreWhereTheyAre) {
  const std::string documents = "C:\\Users\\Carl\\OneDrive\\Документы";
  auto places = restorePlaces("C:\\Users\\Carl", "Anna", "C:",
                              {{"Documents", documents}, {"Desktop", "C:\\Users\\Carl\\Desktop"}, {"Music", "E:\\Music"}});
  auto locations = absoluteLocationsOf({"AbsPath:C:\\Users\\Anna\\Documents", "AbsPath:E:\\Music"}, places);
  AbsoluteLocations expected = {{"Documents", documents}, {"Music", "E:\\Music"}};
  EXPECT_EQ(locations, expected) << "an element that took the name keeps it";
  locations = absoluteLocationsOf({"AbsPath:C:\\Users\\Anna"}, places);
  EXPECT_EQ(locations, (AbsoluteLocations{{"Anna", "C:\\Users\\Carl"}, {"Documents", documents}, {"Music", "E:\\Music"}}));
  EXPECT_EQ(restoreTargetOf("Documents/cv.docx", locations, "C:\\Users\\Carl"), documents + "\\cv.docx");
  // The whole old profile: its entries are the profile's own, its Documents where the target keeps it.
  EXPECT_EQ(restoreTargetOf("Anna/Documents/cv.docx", locations, "C:\\Users\\Carl"), documents + "\\cv.docx");
  EXPECT_EQ(restoreTargetOf("Anna/AppData/x.ini", locations, "C:\\Users\\Carl"), "C:\\Users\\Carl\\AppData\\x.ini");
  EXPECT_EQ(restoreTargetOf("Anna/../../x", locations, "C:\\Users\\Carl"), std::nullopt) << "no way out of the location";
}

TEST(RestoreTarget, PlacesEntriesAndRefusesNamesThatLeaveTheAllowedPlaces) {
  AbsoluteLocations locations = {{"Projects", "D:\\Projects"}, {"hosts", "C:\\Windows\\System32\\drivers\\etc\\hosts"}};
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  // C:\Users\Bob is two levels deep, so ../../ProgramData still lands on C:\ProgramData, while a
  // third step up would pass the root and is refused. Below a listed location the limit is the
  // location itself: Projects/src/../y stays inside, Projects/../../x does not.
  const Case cases[] = {
      {"Documents/a.txt", "C:\\Users\\Bob\\Documents\\a.txt"},
      {"Documents\\sub\\b.txt", "C:\\Users\\Bob\\Documents\\sub\\b.txt"},
      {"Projects/src/notes.txt", "D:\\Projects\\src\\notes.txt"},
      {"Projects", "D:\\Projects"},
      {"hosts", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {"projects/x", "C:\\Users\\Bob\\projects\\x"},  // locations match case-sensitively
      {"../../ProgramData/Vendor/a.ini", "C:\\ProgramData\\Vendor\\a.ini"},
      {"../../../x", std::nullopt},  // above the drive root
      {"Documents/../../../../x", std::nullopt},
      {"Projects/../../x", std::nullopt},  // above the listed location
      {"Projects/src/../y", "D:\\Projects\\y"},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"C:\\Windows\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"Documents/a.txt:stream", std::nullopt},
      {"Documents/.. /x", std::nullopt},  // Windows would read ".. " as ".."
      {"Documents/.../x", std::nullopt},
      {"", std::nullopt},
      {"Documents/Vendor%3APro.txt", std::nullopt},  // decoded, a colon Windows cannot hold
      {"Documents/AUX", std::nullopt},
      {"Documents/100%.txt", "C:\\Users\\Bob\\Documents\\100%.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(restoreTargetOf(c.name, locations, "C:\\Users\\Bob"), c.expected) << c.name;
  // The length is given by hand because a view built from the bare literal would end at the NUL
  // and test plain Documents/a instead.
  EXPECT_EQ(restoreTargetOf(std::string_view("Documents/a\0b", 13), locations, "C:\\Users\\Bob"), std::nullopt);
}

// Inside the system folder only the hosts file has a place; anything else an archive names there is refused,
// not put into the profile instead.
TEST(RestoreTarget, TheSystemFolderTakesOnlyTheHostsFile) {
  auto locations = absoluteLocationsOf({"AbsPath:C:\\Windows\\System32\\drivers\\etc\\hosts",
                                        "AbsPath:C:\\Windows\\System32\\evil.dll", "AbsPath:D:\\Windows.old\\Windows\\Fonts",
                                        "AbsPath:C:\\WindowsApps\\Tool"},
                                       restorePlaces("C:\\Users\\Bob", "Anna", "C:"));
  EXPECT_EQ(*restoreTargetOf("hosts", locations, "C:\\Users\\Bob"), "C:\\Windows\\System32\\drivers\\etc\\hosts");
  EXPECT_EQ(*restoreTargetOf("Tool/a.ini", locations, "C:\\Users\\Bob"), "C:\\WindowsApps\\Tool\\a.ini");
  for (const char* name : {"evil.dll", "Fonts/x.ttf"}) {
    auto placed = placeEntry(name, locations, "C:\\Users\\Bob");
    ASSERT_FALSE(placed) << name;
    EXPECT_EQ(placed.error().message(), std::string("недопустимое имя в архиве ") + name +
                                            ": место назначения в системной папке не разрешено");
  }
}

TEST(EntryNames, EncodeWhatNamesCannotHoldAndReadItBack) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"Documents\\a.txt", "Documents/a.txt"},
      {"Vendor:Pro", "Vendor%3APro"},
      {"a<b>c\"d|e?f*g", "a%3Cb%3Ec%22d%7Ce%3Ff%2Ag"},
      {"100%.txt", "100%.txt"},     // a plain percent sign stays
      {"x%41y", "x%2541y"},         // one that would read as an escape is escaped itself
      {"ключи\\файл.txt", "ключи/файл.txt"},
      {"tab\tname", "tab%09name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeEntryName(c.path), c.name) << c.path;
    // Decoding leaves forward slashes alone, so the round trip is expected to give the original
    // path with its backslashes turned into slashes.
    std::string back = c.path;
    std::replace(back.begin(), back.end(), '\\', '/');
    EXPECT_EQ(decodeEntryName(c.name), back) << c.name;
  }
  // Escapes of characters names may hold are not ours: they stay as they are.
  EXPECT_EQ(decodeEntryName("A%41B"), "A%41B");
}

TEST(RestoreTarget, RegistryFilesKeepOnlyTheirLastElement) {
  // Either kind of separator ends an element, so a\b.reg gives b.reg. What remains must be a
  // usable file name: nothing, a parent step or a colon gives no name.
  EXPECT_EQ(registryFileNameOf("Registry/App.reg"), "Ferrywise_App.reg");
  EXPECT_EQ(registryFileNameOf("Registry/../../evil.reg"), "Ferrywise_evil.reg");
  EXPECT_EQ(registryFileNameOf("Registry/a\\b.reg"), "Ferrywise_b.reg");
  EXPECT_EQ(registryFileNameOf("Registry/"), std::nullopt);
  EXPECT_EQ(registryFileNameOf("Registry/.."), std::nullopt);
  EXPECT_EQ(registryFileNameOf("Registry/x:y.reg"), std::nullopt);
}

TEST(RestoreTarget, RegistryKeysPackUnderOneNameAndAreKnownByIt) {
  // The last key element names the entry. A colon is percent-encoded, whereas a slash inside a key
  // name becomes an underscore, because it would otherwise read as another folder level.
  const std::pair<std::string, std::string> cases[] = {
      {"Software\\Vendor\\App", "Registry/App.reg"},
      {"Software\\1C:Enterprise", "Registry/1C%3AEnterprise.reg"},
      {"Software\\Vendor/App", "Registry/Vendor_App.reg"},
      {"Top", "Registry/Top.reg"},
  };
  for (const auto& [key, entry] : cases) {
    EXPECT_EQ(registryEntryName(key), entry) << key;
    EXPECT_TRUE(isRegistryEntryName(entry)) << entry;
    EXPECT_TRUE(registryFileNameOf(entry).has_value()) << entry;
  }
  // The folder prefix is accepted with either separator, but it must match in case, end at a
  // separator and stand at the start of the name.
  EXPECT_TRUE(isRegistryEntryName("Registry\\App.reg"));
  EXPECT_FALSE(isRegistryEntryName("registry/App.reg"));
  EXPECT_FALSE(isRegistryEntryName("RegistryApp.reg"));
  EXPECT_FALSE(isRegistryEntryName("Documents/Registry/App.reg"));
}

}  // namespace
}  // namespace ferrywise::backup
