/*
 * Turns a folder path into the JSON rows a file dialog shows. The path is checked, cleaned and
 * listed, and the entries are gathered as rows first so that folders can be moved ahead of files
 * before any JSON is written. A drive root reports the empty path as its parent, so walking up
 * from it leads back to the drives.
 */
#include "shell/folder_listing.h"

#include <algorithm>

#include "platform/win_path.h"
#include "scanner/sources.h"

namespace ferrywise::shell {

Result<Json> listFolderForDialog(const platform::FileSystem& files, std::string_view path) {
  Json entries = Json::array();
  if (path.empty()) {
    for (const auto& drive : scanner::GetAvailableDrives(files)) {
      entries.push_back({{"name", drive}, {"path", drive}, {"isDir", true}, {"size", 0}});
    }
    return Json{{"path", ""}, {"parent", ""}, {"entries", entries}};
  }
  if (auto refused = platform::checkPathText(path)) return *refused;
  if (!platform::isAbsolutePath(path)) return Error("укажите полный путь к папке: " + std::string(path));
  std::string folder = platform::cleanPath(path);
  auto listing = files.listDirectory(folder);
  if (!listing) return Error::wrap("ошибка чтения %s: %w", {folder}, listing.error());

  struct Row {
    std::string name;
    bool isDir;
    int64_t size;
  };
  std::vector<Row> rows;
  for (const auto& entry : *listing) {
    bool isDir = entry.type == platform::EntryType::Directory;
    // A link is shown as the kind of thing it points to, which takes a second lookup; one whose
    // target cannot be examined is left out instead of failing the whole listing.
    if (entry.type == platform::EntryType::Symlink) {
      auto target = files.status(platform::joinPath(folder, entry.name));
      if (!target) continue;
      isDir = target->type == platform::EntryType::Directory;
    }
    rows.push_back({entry.name, isDir, isDir ? 0 : entry.size});
  }
  // Stable, so each group keeps the order listDirectory gave: b.txt, X, a.txt becomes X, b.txt,
  // a.txt.
  std::stable_partition(rows.begin(), rows.end(), [](const Row& r) { return r.isDir; });
  for (const auto& row : rows) {
    entries.push_back({{"name", row.name},
                       {"path", platform::joinPath(folder, row.name)},
                       {"isDir", row.isDir},
                       {"size", row.size}});
  }
  std::string parent = platform::parentPath(folder);
  // The parent of a drive root is the list of drives.
  if (platform::samePath(parent, folder)) parent.clear();
  return Json{{"path", folder}, {"parent", parent}, {"entries", entries}};
}

}  // namespace ferrywise::shell
