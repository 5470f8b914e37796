#include "scanner/source_walk.h"

#include <algorithm>

#include "platform/win_path.h"
#include "scanner/directory_tree.h"

namespace ferrywise::scanner {
namespace {

// Returns false once the walk was cancelled.
bool walkInside(const platform::FileSystem& files, const std::string& folder, const std::function<bool()>& cancelled,
                const std::function<void(const std::string&)>& onFile, const LeaveOut* leaveOut, FileLinks fileLinks) {
  auto entries = files.listDirectory(folder);
  if (!entries) return true;
  for (const auto& entry : *entries) {
    if (cancelled()) return false;
    std::string path = platform::joinPath(folder, entry.name);
    switch (entry.type) {
      case platform::EntryType::Directory:
        if (isLeftOutFolder(path, entry.name, leaveOut)) break;
        if (!walkInside(files, path, cancelled, onFile, leaveOut, fileLinks)) return false;
        break;
      case platform::EntryType::File:
        onFile(path);
        break;
      case platform::EntryType::Symlink: {
        // A link to a folder could lead anywhere, back up the tree included; its target is not this item.
        if (fileLinks == FileLinks::LeftOut) break;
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

void walkSourceFolder(const platform::FileSystem& files, std::string_view folder,
                      const std::function<bool()>& cancelled, const std::function<void(const std::string&)>& onFile,
                      const LeaveOut* leaveOut, FileLinks fileLinks) {
  if (cancelled()) return;
  std::string start = platform::cleanPath(folder);
  if (IsBrowserCacheFolder(platform::baseName(start))) return;
  walkInside(files, start, cancelled, onFile, leaveOut, fileLinks);
}

std::string pathBelow(std::string_view folder, std::string_view path) {
  std::string_view rest = path.substr(std::min(folder.size(), path.size()));
  while (!rest.empty() && platform::isPathSeparator(rest.front())) rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace ferrywise::scanner
