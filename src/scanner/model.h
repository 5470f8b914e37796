// The scan result: per profile, a tree of items that can be carried over, and its JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/json.h"

namespace ferrywise::scanner {

using ferrywise::Json;

inline constexpr const char* kRegistrySizeLabel = "Реестр";
inline constexpr const char* kAbsPathPrefix = "AbsPath:";
inline constexpr const char* kRegistryPrefix = "Registry:";

struct TreeItem {
  std::string ID;
  std::string Name;
  std::string RelPath;
  std::string Category;
  int64_t Size = 0;
  std::string FormattedSize;
  bool IsSelected = false;
  std::vector<TreeItem> Children;
};

struct UserProfile {
  std::string Username;
  std::string Path;
  bool IsLive = false;
  bool HasHive = false;
  std::vector<TreeItem> Items;
};

struct TargetSystem {
  std::string RootPath;
  std::vector<UserProfile> Profiles;
};

// Keys in the documented order; "children" is left out when empty, "items" is null when empty.
void to_json(Json& json, const TreeItem& item);
void to_json(Json& json, const UserProfile& profile);
void to_json(Json& json, const TargetSystem& system);

}  // namespace ferrywise::scanner
