// The scan result: per profile, a tree of items that can be carried over, and its JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
  // A word for the user shown beside the item (data bound to the old Windows, say); empty for most items.
  std::string Note;
};

struct UserProfile {
  std::string Username;
  std::string Path;
  bool IsLive = false;
  bool HasHive = false;
  std::vector<TreeItem> Items;
};

// One installed program or browser as the scanner found it; never written as JSON.
struct AppRegInfo {
  std::string Name;
  std::string NormalizedName;
  std::string InstallLocation;  // an absolute folder, or empty
  std::string Vendor;           // unused by the scan steps
};

struct TargetSystem {
  std::string RootPath;
  std::vector<UserProfile> Profiles;
};

// A registry item: category "registry", "Registry:<keyPath>", size 0 shown as "Реестр", selected, no children.
TreeItem makeRegistryItem(std::string id, std::string name, std::string_view keyPath);

// Keys in the documented order; "children" is left out when empty, "items" is null when empty.
void to_json(Json& json, const TreeItem& item);
void to_json(Json& json, const UserProfile& profile);
void to_json(Json& json, const TargetSystem& system);

}  // namespace ferrywise::scanner
