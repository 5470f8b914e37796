#include "app/transfer_paths.h"

#include "platform/win_path.h"
#include "scanner/directory_tree.h"

namespace ferrywise::app {
namespace {

// Returns false once the walk was cancelled.
bool walkInside(const platform::FileSystem& files, const std::string& folder, const std::function<bool()>& cancelled,
                const std::function<void(const std::string&)>& onFile) {
  auto entries = files.listDirectory(folder);
  if (!entries) return true;
  for (const auto& entry : *entries) {
    if (cancelled()) return false;
    std::string path = platform::joinPath(folder, entry.name);
    switch (entry.type) {
      case platform::EntryType::Directory:
        if (scanner::IsBrowserCacheFolder(entry.name)) break;
        if (!walkInside(files, path, cancelled, onFile)) return false;
        break;
      case platform::EntryType::File:
        onFile(path);
        break;
      case platform::EntryType::Symlink: {
        // A link to a folder could lead anywhere, back up the tree included; its target is not this item.
        auto target = files.status(path);
        if (target && target->type == platform::EntryType::File) onFile(path);
        break;
      }
      case platform::EntryType::Other:
        // Pipes and devices hold nothing to move, and reading a pipe would wait forever.
        break;
    }
  }
  return true;
}

}  // namespace

bool hasSelectionPrefix(std::string_view selectionPath, std::string_view prefix) {
  return selectionPath.substr(0, prefix.size()) == prefix;
}

std::string originalProfilePath(std::string_view profile, std::string_view systemDrive) {
  std::string root = platform::installationRoot(profile);
  if (root.empty()) return {};
  return platform::onSystemDrive(profile, root, systemDrive).value_or(std::string());
}

std::string resolveSourcePath(const platform::FileSystem& files, std::string_view selectionPath,
                              std::string_view sourceProfile) {
  if (hasSelectionPrefix(selectionPath, kAbsPathPrefix))
    return std::string(selectionPath.substr(kAbsPathPrefix.size()));
  std::string inProfile = platform::joinPath(sourceProfile, selectionPath);
  auto found = files.status(inProfile);
  if (found || found.error().kind() != ErrorKind::NotFound) return inProfile;
  std::string root = platform::installationRoot(sourceProfile);
  if (!root.empty()) {
    std::string inRoot = platform::joinPath(root, selectionPath);
    if (files.status(inRoot)) return inRoot;
  }
  return inProfile;
}

std::string resolveTargetAbsPath(std::string_view absPath, std::string_view sourceProfile,
                                 std::string_view systemDrive) {
  std::string root = platform::installationRoot(sourceProfile);
  if (root.empty()) root = sourceProfile;
  return platform::onSystemDrive(absPath, root, systemDrive).value_or(std::string(absPath));
}

std::string pathBelow(std::string_view folder, std::string_view path) {
  std::string_view rest = path.substr(std::min(folder.size(), path.size()));
  while (!rest.empty() && platform::isPathSeparator(rest.front())) rest.remove_prefix(1);
  return std::string(rest);
}

void walkSourceFolder(const platform::FileSystem& files, std::string_view folder,
                      const std::function<bool()>& cancelled, const std::function<void(const std::string&)>& onFile) {
  if (cancelled()) return;
  std::string start = platform::cleanPath(folder);
  if (scanner::IsBrowserCacheFolder(platform::baseName(start))) return;
  walkInside(files, start, cancelled, onFile);
}

}  // namespace ferrywise::app
