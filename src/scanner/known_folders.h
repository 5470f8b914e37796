// Where a profile's known folders (Desktop, Documents, Downloads, Pictures, Videos, Music, Favorites) really
// are: Windows lets the user move them to another drive, and OneDrive's folder backup moves them into OneDrive.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ferrywise::scanner {

struct KnownFolder {
  std::string name;  // "Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "Favorites"
  std::string path;  // where it is now, as an absolute path on this machine
};

// The seven known folders of `profile`, in that order, each where the profile's hive says it is (User Shell
// Folders, then Shell Folders), else `profile`\<name>. For an old profile, a path that names the profile as
// its own system named it (C:\Users\Anna, %USERPROFILE%) is read as where the profile lies now
// (D:\Windows.old\Users\Anna). `live` reads the running user's own registry.
std::vector<KnownFolder> knownFolderLocations(const platform::Platform& platform, std::string_view profile, bool live);

}  // namespace ferrywise::scanner
