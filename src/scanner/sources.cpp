/*
 * Looks for places to scan by asking the file system directly: one function lists a drive root for
 * old installations, the other probes drive letters. Neither keeps state.
 */
#include "scanner/sources.h"

#include "platform/unicode_case.h"
#include "platform/win_path.h"

namespace ferrywise::scanner {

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

}  // namespace ferrywise::scanner
