#include "app/transfer_paths.h"

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/directory_tree.h"

namespace ferrywise::app {
namespace {


constexpr std::string_view kUsersElement = "\\users\\";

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

std::string installationRoot(std::string_view profile) {
  size_t found = platform::findAsciiFold(profile, kUsersElement);
  if (found == std::string_view::npos || found == 0) return {};
  std::string root(profile.substr(0, found));
  // "D:" alone names the drive's current folder, not its root.
  if (root.size() == 2 && root[1] == ':') root += '\\';
  return root;
}

std::string systemDriveRoot(std::string_view systemDrive) {
  std::string root = systemDrive.empty() ? std::string("C:") : std::string(systemDrive);
  if (root.back() != '\\') root += '\\';
  return root;
}

std::string originalProfilePath(std::string_view profile, std::string_view systemDrive) {
  size_t found = platform::findAsciiFold(profile, kUsersElement);
  if (found == std::string_view::npos || found == 0) return {};
  std::string drive = systemDriveRoot(systemDrive);
  drive.pop_back();
  return platform::cleanPath(drive + std::string(profile.substr(found)));
}

std::string resolveSourcePath(const platform::FileSystem& files, std::string_view selectionPath,
                              std::string_view sourceProfile) {
  if (hasSelectionPrefix(selectionPath, kAbsPathPrefix))
    return std::string(selectionPath.substr(kAbsPathPrefix.size()));
  std::string inProfile = platform::joinPath(sourceProfile, selectionPath);
  auto found = files.status(inProfile);
  if (found || found.error().kind() != ErrorKind::NotFound) return inProfile;
  std::string root = installationRoot(sourceProfile);
  if (!root.empty()) {
    std::string inRoot = platform::joinPath(root, selectionPath);
    if (files.status(inRoot)) return inRoot;
  }
  return inProfile;
}

std::string resolveTargetAbsPath(std::string_view absPath, std::string_view sourceProfile,
                                 std::string_view systemDrive) {
  std::string root = installationRoot(sourceProfile);
  if (root.empty()) root = sourceProfile;
  // Compared element by element, so that D:\Windows.old does not take in D:\Windows.old.000.
  auto below = platform::relativePath(platform::cleanPath(root), platform::cleanPath(absPath));
  if (!below || *below == ".." || below->starts_with("..\\")) return std::string(absPath);
  if (*below == ".") return systemDriveRoot(systemDrive);
  return platform::joinPath(systemDriveRoot(systemDrive), *below);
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
