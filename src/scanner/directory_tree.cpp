#include "scanner/directory_tree.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/catalogue.h"
#include "scanner/format_size.h"

namespace ferrywise::scanner {
namespace {

using platform::EntryType;

// Whole names in lower case, compared for equality. The array size is written out: removing an
// entry without lowering it would leave an empty name at the end.
constexpr std::array<std::string_view, 24> kCacheNames = {
    "cache",         "code cache",         "gpucache",         "shadercache",
    "cachestorage",  "media cache",        "grshadercache",    "graphitecache",
    "net-export",    "serviceworker",      "crashpad",         "crashes",
    "component crx cache", "optimization_guide_model_downloads", "optimizationguidepredictivemodels",
    "blob_storage",  "pnacltranslationcache", "dawncache",     "dawn webgpu cache",
    "file system",   "indexeddb",          "metrics",          "dstorage",
    "shared_dictionary",
};

// Compared as whole lower-case names, so "Windows Kits" is not excluded by "windows". The written
// size has to follow any change of the list.
constexpr std::array<std::string_view, 13> kSystemRootFolders = {
    "windows",  "program files", "program files (x86)", "programdata",          "users",
    "$recycle.bin", "system volume information", "perflogs", "recovery", "msocache",
    "config.msi", "documents and settings", "boot",
};

// Adds up the bytes of everything but folders below `path`, links not followed, nothing filtered.
int64_t sumSubtree(const platform::FileSystem& files, const std::string& path) {
  int64_t total = 0;
  // An explicit stack instead of recursion, so very deep nesting does not use up the call stack.
  std::vector<std::string> pending{path};
  while (!pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    auto entries = files.listDirectory(folder);
    // An unreadable folder adds nothing, and the walk goes on with the rest.
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.type == EntryType::Directory) {
        pending.push_back(platform::joinPath(folder, entry.name));
      } else if (entry.sizeKnown) {
        total += entry.size;
      }
    }
  }
  return total;
}

// Some entries come without a size from the listing; only those cost an extra status call, and a
// failed one counts as 0.
int64_t entrySize(const platform::FileSystem& files, const std::string& folder, const platform::DirEntry& entry) {
  if (entry.sizeKnown) return entry.size;
  auto status = files.status(platform::joinPath(folder, entry.name));
  return status ? status->size : 0;
}

}  // namespace

bool IsBrowserCacheFolder(std::string_view name) {
  // The catalogue's names are matched by their key, so that every spelling of a cache's name is caught.
  static const std::unordered_set<std::string> keys(builtinCatalogue().cacheNames.begin(),
                                                    builtinCatalogue().cacheNames.end());
  std::string lower = platform::toLowerText(name);
  if (lower.rfind("cache", 0) == 0) return true;
  if (std::find(kCacheNames.begin(), kCacheNames.end(), lower) != kCacheNames.end()) return true;
  return keys.count(nameKey(name)) > 0;
}

TreeItem buildDirectoryTreeSafe(const platform::FileSystem& files, std::string_view base, std::string_view path,
                                std::string_view label, std::string_view category, int depth, bool absolute,
                                const LeaveOut* leaveOut) {
  TreeItem node;
  if (absolute) {
    node.RelPath = std::string(kAbsPathPrefix) + std::string(path);
  } else if (auto relative = platform::relativePath(base, path)) {
    node.RelPath = std::move(*relative);
  }
  node.ID = node.RelPath;
  node.Name = label;
  node.Category = category;
  node.IsSelected = true;
  std::string folder(path);

  if (depth > kMaxTreeDepth) {
    node.Size = sumSubtree(files, folder);
    node.FormattedSize = formatSize(node.Size);
    return node;
  }

  auto entries = files.listDirectory(folder);
  if (!entries) {
    auto status = files.status(folder);
    node.Size = status ? status->size : 0;
    node.FormattedSize = formatSize(node.Size);
    return node;
  }

  int64_t total = 0;
  for (const auto& entry : *entries) {
    if (entry.type == EntryType::Symlink) continue;
    if (IsBrowserCacheFolder(entry.name)) continue;
    if (entry.type == EntryType::Directory) {
      std::string childPath = platform::joinPath(folder, entry.name);
      if (leaveOut && leaveOut->folder(childPath, entry.name)) continue;
      TreeItem child = buildDirectoryTreeSafe(files, base, childPath, entry.name, category, depth + 1, absolute,
                                              leaveOut);
      total += child.Size;
      if (child.Size > 0 || !child.Children.empty()) node.Children.push_back(std::move(child));
    } else {
      total += entrySize(files, folder, entry);
    }
  }
  node.Size = total;
  node.FormattedSize = formatSize(total);
  return node;
}

TreeItem findRootCustomFolders(const platform::FileSystem& files, std::string_view rootPath, const LeaveOut* leaveOut) {
  std::string root = rootPath.empty() ? std::string("C:\\") : std::string(rootPath);
  if (root.back() != '\\') root += '\\';
  TreeItem group;
  group.ID = "root_custom_folders";
  group.Name = formatText("Пользовательские папки в корне диска (%s)", {root});
  group.Category = "folder";
  group.IsSelected = true;

  auto entries = files.listDirectory(root);
  if (!entries) return group;
  int64_t total = 0;
  for (const auto& entry : *entries) {
    if (entry.type != EntryType::Directory) continue;
    std::string lower = platform::toLowerText(entry.name);
    if (std::find(kSystemRootFolders.begin(), kSystemRootFolders.end(), lower) != kSystemRootFolders.end()) continue;
    if (lower.rfind("windows.old", 0) == 0 || entry.name.rfind('$', 0) == 0) continue;
    if (builtinCatalogue().isRootLeftover(entry.name)) continue;
    std::string path = platform::joinPath(root, entry.name);
    TreeItem child = buildDirectoryTreeSafe(files, root, path, formatText("%s (%s)", {entry.name, path}), "folder", 0,
                                            true, leaveOut);
    total += child.Size;
    group.Children.push_back(std::move(child));
  }
  if (!group.Children.empty()) {
    group.Size = total;
    group.FormattedSize = formatSize(total);
  }
  return group;
}

// The path is cleaned first so that the label, the selection path and the parent all come from the
// same spelling. The tree is returned even when it is empty.
TreeItem BuildCustomFolderTree(const platform::FileSystem& files, std::string_view path) {
  std::string cleaned = platform::cleanPath(path);
  return buildDirectoryTreeSafe(files, platform::parentPath(cleaned), cleaned,
                                formatText("Пользовательская папка: %s", {cleaned}), "folder", 0, true);
}

}  // namespace ferrywise::scanner
