// Finding things in scan results by identifier or name, for assertions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scanner/model.h"

namespace ferrywise::testing {

inline std::vector<std::string> idsOf(const std::vector<scanner::TreeItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.ID);
  return ids;
}

inline std::vector<std::string> childIds(const scanner::TreeItem& node) { return idsOf(node.Children); }

// The item with that identifier, or null.
inline const scanner::TreeItem* itemWithId(const std::vector<scanner::TreeItem>& items, std::string_view id) {
  for (const auto& item : items) {
    if (item.ID == id) return &item;
  }
  return nullptr;
}

// The program or browser of that name, or null.
inline const scanner::AppRegInfo* appNamed(const std::vector<scanner::AppRegInfo>& list, std::string_view name) {
  for (const auto& info : list) {
    if (info.Name == name) return &info;
  }
  return nullptr;
}

}  // namespace ferrywise::testing
