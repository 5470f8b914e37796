// Where a profile's known folders (Desktop, Documents, Downloads, Pictures, Videos, Music, Favorites) really
// are: Windows lets the user move them to another drive, and OneDrive's folder backup moves them into OneDrive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ferrywise::scanner {

class ProfileHive;

struct KnownFolder {
  std::string name;  // "Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "Favorites"
  std::string path;  // where it is now, as an absolute path on this machine
};

// The seven known folders of `profile`, in that order, each where the profile's hive says it is (User Shell
// Folders, then Shell Folders) when that folder exists, else `profile`\<name>. For an old profile, a path that
// names the profile as its own system named it (C:\Users\Anna, %USERPROFILE%) is read as where the profile
// lies now (D:\Windows.old\Users\Anna), and one on the old system drive as below the installation's root when
// it is there. `live` reads the running user's own registry.
std::vector<KnownFolder> knownFolderLocations(const platform::Platform& platform, std::string_view profile, bool live);

// The same with the profile's registry already open (null: none readable) and its installation root.
std::vector<KnownFolder> knownFolderLocations(const ProfileHive* hive, const platform::FileSystem& files,
                                              std::string_view profile, std::string_view root);

// The registry's text of a profile folder made a path on this machine, as above; empty when it names none.
std::string profileValuePath(std::string_view value, std::string_view profile);

}  // namespace ferrywise::scanner
