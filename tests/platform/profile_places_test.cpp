#include "platform/profile_places.h"

#include <gtest/gtest.h>

namespace ferrywise::platform {
namespace {

const std::string kBob = "C:\\Users\\Bob";

struct Case {
  const char* what;
  std::string path, target, within;
};

void expectPlaces(const ProfilePlaces& places, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    Place placed = placeOf(places, c.path);
    EXPECT_EQ(placed.target, c.target) << c.what;
    EXPECT_EQ(placed.within, c.within) << c.what;
  }
}

TEST(ProfilePlaces, AnOldInstallationsProfilesLandInHomeAndItsRootOnTheSystemDrive) {
  ProfilePlaces places = placesOfProfile("D:\\Windows.old\\Users\\Anna", kBob, "C:");
  expectPlaces(places, {
      {"below the old profile", "D:\\Windows.old\\Users\\Anna\\AppData\\Local\\Programs\\Opera",
       kBob + "\\AppData\\Local\\Programs\\Opera", kBob},
      {"the old profile itself", "D:\\Windows.old\\Users\\Anna", kBob, kBob},
      {"the profile as its own system named it", "C:\\Users\\Anna\\Documents\\cv.docx", kBob + "\\Documents\\cv.docx",
       kBob},
      {"letter case", "d:\\WINDOWS.OLD\\users\\ANNA\\x", kBob + "\\x", kBob},
      {"another user's profile of the installation", "D:\\Windows.old\\Users\\Carl\\Projects", kBob + "\\Projects",
       kBob},
      {"a profile of another old installation", "D:\\Windows.old.000\\Users\\Old\\keep.txt", kBob + "\\keep.txt",
       kBob},
      {"a profile at a drive's root", "E:\\Users\\Zoe\\Stuff", kBob + "\\Stuff", kBob},
      {"dot parts resolved first", "D:\\Windows.old\\Users\\Carl\\..\\Anna\\.\\x", kBob + "\\x", kBob},
      {"the shared profile keeps its place", "D:\\Windows.old\\Users\\Public\\Documents\\a.txt",
       "C:\\Users\\Public\\Documents\\a.txt", ""},
      {"so does the profile of new users", "D:\\Windows.old\\Users\\Default\\NTUSER.DAT",
       "C:\\Users\\Default\\NTUSER.DAT", ""},
      {"the Users folder itself is nobody's", "D:\\Windows.old\\Users", "C:\\Users", ""},
      {"the installation root", "D:\\Windows.old\\Games\\Save", "C:\\Games\\Save", ""},
      {"a folder that only begins like Users", "D:\\Windows.old\\UsersOld\\Anna\\x", "C:\\UsersOld\\Anna\\x", ""},
      {"the root of another old installation", "D:\\Windows.old.000\\Games", "C:\\Games", ""},
      {"dot parts that leave the root", "D:\\Windows.old\\..\\Data", "D:\\Data", ""},
      {"another drive", "E:\\Data\\x", "E:\\Data\\x", ""},
  });
}

// The names the registry rewrite looks for too: where the profile lies, and where its own system kept it.
TEST(ProfilePlaces, AnOldProfileGoesByWhereItLiesAndWhereItsSystemKeptIt) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(placesOfProfile("D:\\Windows.old\\Users\\Anna", kBob, "C:").oldProfiles,
            (Names{"D:\\Windows.old\\Users\\Anna", "C:\\Users\\Anna"}));
  EXPECT_EQ(placesOfProfile("D:\\Users\\Anna\\", kBob, "E:").oldProfiles, (Names{"D:\\Users\\Anna", "E:\\Users\\Anna"}));
  EXPECT_EQ(placesOfProfile("D:\\Windows.old\\Users\\Anna", kBob, "").oldProfiles.back(), "C:\\Users\\Anna");
  EXPECT_EQ(placesOfProfile("C:\\Users\\Bob", kBob, "C:").oldProfiles, (Names{kBob}));
  EXPECT_EQ(placesOfProfile("E:\\Backup\\Anna", kBob, "C:").oldProfiles, (Names{"E:\\Backup\\Anna"}));
  EXPECT_TRUE(placesOfProfile("", kBob, "C:").oldProfiles.empty());
  EXPECT_EQ(placesOfProfile("D:\\Windows.old\\Users\\Anna", kBob, "C:").installationRoot, "D:\\Windows.old");
}

TEST(ProfilePlaces, AProfileOutsideAUsersFolderOrNoneAtAll) {
  // A copy of a profile somewhere: the profile itself lands in home, its neighbours stay.
  expectPlaces(placesOfProfile("E:\\Backup\\Anna", kBob, "C:"), {
      {"below the profile", "E:\\Backup\\Anna\\Desktop\\a.txt", kBob + "\\Desktop\\a.txt", kBob},
      {"beside it", "E:\\Backup\\Other\\x", "E:\\Backup\\Other\\x", ""},
  });
  // A folder added by hand alone names no profile: its own path says where it lies.
  expectPlaces(placesOfProfile("", kBob, "C:"), {
      {"inside an old profile", "D:\\Windows.old\\Users\\Anna\\Stuff", kBob + "\\Stuff", kBob},
      {"inside an old installation", "D:\\Windows.old\\Games", "C:\\Games", ""},
      {"inside the current profile", kBob + "\\Stuff", kBob + "\\Stuff", kBob},
      {"anywhere else", "D:\\Data", "D:\\Data", ""},
  });
  // Without a home nothing is taken into a profile: the restore of an archive whose old user is unknown.
  expectPlaces(placesOfProfile("", "", "C:"), {
      {"an old profile keeps its place on the system drive", "D:\\Windows.old\\Users\\Anna\\x",
       "C:\\Users\\Anna\\x", ""},
  });
}

TEST(ProfilePlaces, KnownFoldersLandInHomesOwnWhereverEitherIs) {
  ProfilePlaces places = placesOfProfile("D:\\Windows.old\\Users\\Anna", kBob, "C:");
  places.oldKnownFolders = {
      {"Documents", "D:\\Windows.old\\Users\\Anna\\OneDrive\\Documents"},
      {"Pictures", "E:\\Pics"},
      {"Videos", "E:\\Pics\\Videos"},
      {"Desktop", "D:\\Windows.old\\Users\\Anna"},  // the whole profile: not a folder of its own
      {"Music", "F:\\"},                           // a whole drive: neither
  };
  const std::string documents = kBob + "\\OneDrive\\Документы";
  places.homeKnownFolders = {{"Documents", documents}, {"Pictures", kBob + "\\Pictures"}, {"Videos", ""}};
  expectPlaces(places, {
      {"a known folder inside OneDrive", "D:\\Windows.old\\Users\\Anna\\OneDrive\\Documents\\cv.docx",
       documents + "\\cv.docx", documents},
      {"the rest of OneDrive", "D:\\Windows.old\\Users\\Anna\\OneDrive\\Notes\\n.txt",
       kBob + "\\OneDrive\\Notes\\n.txt", kBob},
      {"a known folder on another drive", "E:\\Pics\\trip\\1.jpg", kBob + "\\Pictures\\trip\\1.jpg",
       kBob + "\\Pictures"},
      {"the deepest known folder wins", "E:\\Pics\\Videos\\v.mp4", kBob + "\\Videos\\v.mp4", kBob + "\\Videos"},
      {"the profile's own folder of a known name goes where home keeps it",
       "D:\\Windows.old\\Users\\anna\\documents\\old.txt", documents + "\\old.txt", documents},
      {"a known folder set to the whole profile is no known folder", "D:\\Windows.old\\Users\\Anna\\Desktop\\a.lnk",
       kBob + "\\Desktop\\a.lnk", kBob},
      {"nor one set to a drive", "F:\\song.mp3", "F:\\song.mp3", ""},
  });
  EXPECT_EQ(placeBelowHome(places, "documents\\a.txt").target, documents + "\\a.txt");
  EXPECT_EQ(placeBelowHome(places, "Documents").target, documents);
  EXPECT_EQ(placeBelowHome(places, "AppData\\x").target, kBob + "\\AppData\\x");
  EXPECT_EQ(placeBelowHome(places, "Pictures\\x").within, kBob) << "home's Pictures is where it usually is";

  struct Apart {
    const char* folder;
    bool apart;
  };
  const Apart folders[] = {
      {"D:\\Windows.old", true},                             // holds the Users folder
      {"D:\\Windows.old\\Users", true},                      // holds profiles
      {"D:\\Windows.old\\Users\\Anna\\OneDrive", true},      // holds a known folder
      {"D:\\Windows.old\\Users\\Carl", true},                // lands in home, whose Documents is elsewhere
      {"E:\\", true},                                        // holds a known folder and a Users folder
      {"D:\\Windows.old\\Users\\Anna\\AppData", false},
      {"D:\\Windows.old\\Users\\Anna\\OneDrive\\Documents", false},  // a known folder is placed whole
      {"E:\\Pics\\trip", false},
      {"D:\\Windows.old\\Games", false},
  };
  for (const auto& f : folders) EXPECT_EQ(mapsFilesApart(places, f.folder), f.apart) << f.folder;
  ProfilePlaces plain = placesOfProfile("D:\\Windows.old\\Users\\Anna", kBob, "C:");
  EXPECT_FALSE(mapsFilesApart(plain, "D:\\Windows.old\\Users\\Anna"));
  EXPECT_TRUE(mapsFilesApart(plain, "D:\\Windows.old\\Users"));
}

}  // namespace
}  // namespace ferrywise::platform
