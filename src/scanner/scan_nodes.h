// What every producer of the scan does with folders and nodes.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "scanner/format_size.h"
#include "scanner/model.h"

namespace ferrywise::scanner {

// True when `path` names a folder (links followed).
inline bool isFolder(const platform::FileSystem& files, std::string_view path) {
  auto status = files.status(path);
  return status && status->type == platform::EntryType::Directory;
}

inline bool containsText(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A tree is worth offering when it has bytes or something below it.
inline bool holdsData(const TreeItem& tree) { return tree.Size > 0 || !tree.Children.empty(); }

inline void setSize(TreeItem& item, int64_t size) {
  item.Size = size;
  item.FormattedSize = formatSize(size);
}

// Adds `node` with its sum to `group` when it holds data, counting the sum into `groupSum`.
inline void adoptNode(TreeItem& group, int64_t& groupSum, TreeItem node, int64_t sum) {
  if (sum <= 0 && node.Children.empty()) return;
  setSize(node, sum);
  groupSum += sum;
  group.Children.push_back(std::move(node));
}

// A selected node without a selection path of its own: a group, a browser, a program.
inline TreeItem makeNode(std::string_view id, std::string_view name, std::string_view category) {
  TreeItem node;
  node.ID = id;
  node.Name = name;
  node.Category = category;
  node.IsSelected = true;
  return node;
}

}  // namespace ferrywise::scanner
