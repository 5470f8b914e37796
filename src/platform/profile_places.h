// Where the places of an old installation lie on this system: one mapping for the direct move, the restore of
// an archive and the LAN receive. Everything from an old profile lands in the current profile, each known folder
// in the current profile's own, and the rest of the old installation's root on the system drive. Pure path text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ferrywise::platform {

// A known folder (Desktop, Documents, ...) of a profile and where it is.
struct KnownPlace {
  std::string name;
  std::string path;
};

struct ProfilePlaces {
  // The current profile. Empty: nothing is taken into a profile, and profile paths keep their own place.
  std::string home;
  // Where the current profile's known folders really are; one not listed is home\<name>.
  std::vector<KnownPlace> homeKnownFolders;
  // The old profile under every name it goes by: where it lies now, and as its own system named it.
  std::vector<std::string> oldProfiles;
  // Where the old profile's known folders really were (another drive, inside OneDrive).
  std::vector<KnownPlace> oldKnownFolders;
  // The old installation's root, when it is known; a path inside a "Windows.old" folder has that as its root too.
  std::string installationRoot;
  std::string systemDrive;  // such as "C:"
};

// Where a path lands, and the folder it was placed in: home, a known folder of home, or empty for a path placed
// by its own text alone (on the system drive, or where it was). A writer that must not leave that folder checks
// that no link between it and the target leads elsewhere.
struct Place {
  std::string target;
  std::string within;
};

// The places for an old profile (as it lies now; may be empty) moved into `home`: the profile under its name as
// its own system gave it (D:\Windows.old\Users\Anna was C:\Users\Anna) too, and its installation root.
ProfilePlaces placesOfProfile(std::string_view profile, std::string_view home, std::string_view systemDrive);

// Where an absolute path of the old installation lands, the first rule that holds deciding:
//   1. at or below one of the old known folders (the deepest): the same place below home's known folder of
//      that name;
//   2. at or below the old profile, under any of its names, or below another user's profile of an installation
//      (<root>\Users\<name>, the root being the installation's, a "Windows.old" folder or a drive; the shared
//      profiles Public, Default, Default User and All Users are nobody's): the same place below home, a
//      known folder's name leading into home's known folder wherever it is;
//   3. inside the installation root: the same place below the system drive;
//   4. anything else stays where it is.
// Elements compare case-blind. A known folder that holds a whole profile or a drive is not taken as one.
Place placeOf(const ProfilePlaces& places, std::string_view path);

// True when files below `folder` do not all land at placeOf(folder) and their part below it: a known folder, a
// profile or the "Users" folder of an installation lies inside it, or home's known folder sits elsewhere. Such a
// folder's files are each placed on their own.
bool mapsFilesApart(const ProfilePlaces& places, std::string_view folder);

// Where a path relative to the old profile lands below home (rule 2 of placeOf): a known folder's name first
// leads into home's known folder.
Place placeBelowHome(const ProfilePlaces& places, std::string_view relative);

// True when `target` lies in the Windows folder of `systemDrive` and is not its hosts file, the one file there a
// move or a restore may write.
bool systemFolderRefuses(std::string_view systemDrive, std::string_view target);

// Why a file that another PC names may not land at `target` (as placed, and again as the links on the way
// resolve it): in the Windows folder but the hosts file; below another user's profile (one beside home; Public
// is everyone's); in the autostart folder of all users; home's own registry hive or its logs (NTUSER.DAT*).
Status refusedLanding(const ProfilePlaces& places, std::string_view target);

}  // namespace ferrywise::platform
