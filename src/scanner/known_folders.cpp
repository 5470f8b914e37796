#include "scanner/known_folders.h"

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/profile_hive.h"

namespace ferrywise::scanner {
namespace {

struct KnownFolderValue {
  const char* name;
  const char* value;  // its value's name under User Shell Folders and Shell Folders
};

constexpr KnownFolderValue kKnownFolders[] = {
    {"Desktop", "Desktop"},
    {"Documents", "Personal"},
    {"Downloads", "{374DE290-123F-4565-9164-39C4925E467B}"},
    {"Pictures", "My Pictures"},
    {"Videos", "My Video"},
    {"Music", "My Music"},
    {"Favorites", "Favorites"},
};

constexpr const char* kShellFolderKeys[] = {
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
};

// Replaces a leading variable, case-blind.
bool replaceLeading(std::string& text, std::string_view variable, std::string_view value) {
  if (!platform::hasPrefixFold(text, variable)) return false;
  text = std::string(value) + text.substr(variable.size());
  return true;
}

bool isFolder(const platform::FileSystem& files, const std::string& path) {
  auto status = files.status(path);
  return status && status->type == platform::EntryType::Directory;
}

}  // namespace

std::string profileValuePath(std::string_view value, std::string_view profile) {
  std::string text(value);
  // %SystemDrive% is the system's own drive; a caller finds its folders below the installation's root.
  if (!replaceLeading(text, "%USERPROFILE%", profile) && !replaceLeading(text, "%HOMEDRIVE%%HOMEPATH%", profile)) {
    replaceLeading(text, "%SystemDrive%", "C:");
  }
  if (!platform::isAbsolutePath(text)) return {};
  std::string clean = platform::cleanPath(text);
  // The profile as its own system named it: <drive>:\Users\<name>.
  std::string name = platform::baseName(profile);
  if (clean.size() >= 3 && clean[1] == ':' && clean[2] == '\\') {
    std::string own = clean.substr(0, 3) + "Users\\" + name;
    if (platform::isWithin(own, clean)) {
      auto below = platform::relativePath(own, clean);
      if (below) return *below == "." ? std::string(profile) : platform::joinPath(profile, *below);
    }
  }
  return clean;
}

std::vector<KnownFolder> knownFolderLocations(const ProfileHive* hive, const platform::FileSystem& files,
                                              std::string_view profile, std::string_view root) {
  std::vector<KnownFolder> folders;
  for (const auto& known : kKnownFolders) {
    std::string path;
    for (const char* keyPath : kShellFolderKeys) {
      if (!hive || !path.empty()) break;
      auto key = hive->openKey(keyPath);
      if (!key) continue;
      auto value = (*key)->readString(known.value);
      if (!value) continue;
      std::string found = profileValuePath(*value, profile);
      if (found.empty()) continue;
      // A folder of the old system drive that the installation's root now holds.
      if (!isFolder(files, found) && !root.empty() && found.size() > 3 && found[1] == ':') {
        std::string below = platform::joinPath(root, found.substr(3));
        if (isFolder(files, below)) found = below;
      }
      if (isFolder(files, found)) path = std::move(found);
    }
    if (path.empty()) path = platform::joinPath(profile, known.name);
    folders.push_back({known.name, std::move(path)});
  }
  return folders;
}

std::vector<KnownFolder> knownFolderLocations(const platform::Platform& platform, std::string_view profile, bool live) {
  auto hive = ProfileHive::open(platform, profile, live);
  std::string root = live ? platform::systemDriveRoot(platform.environment->systemDrive())
                          : platform::installationRoot(profile);
  return knownFolderLocations(hive.get(), *platform.files, profile, root);
}

}  // namespace ferrywise::scanner
