#include "scanner/sources.h"

#include <algorithm>
#include <chrono>

#include "platform/unicode_case.h"
#include "platform/win_path.h"

namespace ferrywise::scanner {
namespace {

bool isFolder(const platform::FileSystem& files, std::string_view path) {
  auto status = files.status(path);
  return status && status->type == platform::EntryType::Directory;
}

std::string withTrailingSeparator(std::string path) {
  if (path.back() != '\\') path += '\\';
  return path;
}

}  // namespace

Result<ScanSource> resolveScanSource(const platform::FileSystem& files, std::string_view source) {
  if (source.empty()) return Error("пустой путь");
  // "D:" alone is taken as the drive, as the user means it, not as the drive's current folder.
  std::string text(source);
  if (text.size() == 2 && text[1] == ':') text += '\\';
  const std::string folder = platform::cleanPath(text);
  auto status = files.status(folder);
  if (!status && status.error().kind() != ErrorKind::NotFound) {
    return Error::wrap("ошибка чтения %s: %w", {folder}, status.error());
  }
  if (!status || status->type != platform::EntryType::Directory) {
    return Error(formatText("Папка не найдена: %s", {folder}), ErrorKind::NotFound);
  }

  const bool holdsUsers = isFolder(files, platform::joinPath(folder, "Users"));
  const std::string parent = platform::parentPath(folder);
  const bool inUsers = !platform::samePath(parent, folder) && platform::equalFold(platform::baseName(parent), "users");
  if (files.status(platform::joinPath(folder, "NTUSER.DAT")) || (inUsers && !holdsUsers)) {
    ScanSource profile;
    profile.profile = folder;
    profile.rootIsInstallation = inUsers;
    // A profile kept outside any installation is its own root: the folders beside it are not its user's, and
    // a scan of them (a whole data disk, say) would be wasted.
    profile.root = withTrailingSeparator(inUsers ? platform::parentPath(parent) : folder);
    return profile;
  }
  if (!holdsUsers) {
    return Error(formatText("В папке %s нет папки Users: укажите папку Windows.old или корень старого диска", {folder}),
                 ErrorKind::NotFound);
  }
  ScanSource installation;
  installation.root = withTrailingSeparator(folder);
  return installation;
}

Result<std::vector<std::string>> DetectWindowsOld(const platform::FileSystem& files, std::string_view driveRoot) {
  std::string root = driveRoot.empty() ? std::string("C:\\") : std::string(driveRoot);
  auto entries = files.listDirectory(root);
  // A failed listing is an error, so callers can tell it from a readable drive without old
  // installations, which gives an empty list.
  if (!entries) return Error::wrap("ошибка чтения %s: %w", {root}, entries.error());
  std::vector<std::string> found;
  for (const auto& entry : *entries) {
    // Case-blind prefix match, so "Windows.old.000" is found too.
    if (entry.type == platform::EntryType::Directory && platform::hasPrefixFold(entry.name, "windows.old")) {
      found.push_back(platform::joinPath(root, entry.name));
    }
  }
  return found;
}

std::vector<std::string> GetAvailableDrives(const platform::FileSystem& files) {
  std::vector<std::string> drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = std::string(1, letter) + ":\\";
    if (files.status(root)) drives.push_back(root);
  }
  return drives;
}

std::vector<std::string> FindOldInstallations(const platform::FileSystem& files, std::string_view systemDrive) {
  const std::string systemRoot = platform::systemDriveRoot(systemDrive);
  struct Found {
    std::string path;
    std::chrono::system_clock::time_point modified;
  };
  std::vector<Found> found;
  auto add = [&](std::string path) {
    auto status = files.status(path);
    found.push_back({std::move(path), status ? status->modified : std::chrono::system_clock::time_point{}});
  };
  for (const auto& drive : GetAvailableDrives(files)) {
    if (auto folders = DetectWindowsOld(files, drive)) {
      for (auto& folder : *folders) add(std::move(folder));
    }
    // Another Windows on a second disk, or the old system disk moved into this PC.
    if (!platform::samePath(drive, systemRoot) && isFolder(files, platform::joinPath(drive, "Users")) &&
        isFolder(files, platform::joinPath(drive, "Windows"))) {
      add(drive);
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
  std::vector<std::string> paths;
  paths.reserve(found.size());
  for (auto& entry : found) paths.push_back(std::move(entry.path));
  return paths;
}

}  // namespace ferrywise::scanner
