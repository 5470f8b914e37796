#include "scanner/known_folders.h"

#include "platform/win_path.h"

namespace ferrywise::scanner {

std::vector<KnownFolder> knownFolderLocations(const platform::Platform& /*platform*/, std::string_view profile,
                                              bool /*live*/) {
  std::vector<KnownFolder> folders;
  for (const char* name : {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "Favorites"}) {
    folders.push_back({name, platform::joinPath(profile, name)});
  }
  return folders;
}

}  // namespace ferrywise::scanner
