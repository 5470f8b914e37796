#include "app/transfer_paths.h"

#include "platform/win_path.h"
#include "regtext/reg_text.h"
#include "scanner/known_folders.h"

namespace ferrywise::app {

std::string regFileName(std::string_view prefix, std::string_view keyPath) {
  std::string name(regtext::lastKeyPart(keyPath));
  constexpr std::string_view kNotInFileNames = "<>:\"/\\|?*";
  for (char& c : name) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and pass
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || kNotInFileNames.find(c) != std::string_view::npos) c = '_';
  }
  return std::string(prefix) + name + ".reg";
}

bool hasSelectionPrefix(std::string_view selectionPath, std::string_view prefix) {
  // substr stops at the end of a shorter path, which then compares unequal.
  return selectionPath.substr(0, prefix.size()) == prefix;
}

std::string resolveSourcePath(const platform::FileSystem& files, std::string_view selectionPath,
                              std::string_view sourceProfile) {
  if (hasSelectionPrefix(selectionPath, kAbsPathPrefix))
    return std::string(selectionPath.substr(kAbsPathPrefix.size()));
  std::string inProfile = platform::joinPath(sourceProfile, selectionPath);
  auto found = files.status(inProfile);
  // Any error but NotFound keeps the profile path, so the fallback cannot hide a folder that
  // exists but could not be queried.
  if (found || found.error().kind() != ErrorKind::NotFound) return inProfile;
  std::string root = platform::installationRoot(sourceProfile);
  if (!root.empty()) {
    std::string inRoot = platform::joinPath(root, selectionPath);
    if (files.status(inRoot)) return inRoot;
  }
  return inProfile;
}

std::vector<platform::KnownPlace> knownPlacesOf(const platform::Platform& platform, std::string_view profile, bool live) {
  std::vector<platform::KnownPlace> places;
  for (auto& folder : scanner::knownFolderLocations(platform, profile, live)) {
    places.push_back({std::move(folder.name), std::move(folder.path)});
  }
  return places;
}

}  // namespace ferrywise::app
