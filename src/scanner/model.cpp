#include "scanner/model.h"

namespace ferrywise::scanner {

TreeItem makeRegistryItem(std::string id, std::string name, std::string_view keyPath) {
  TreeItem item;
  item.ID = std::move(id);
  item.Name = std::move(name);
  item.RelPath = std::string(kRegistryPrefix) + std::string(keyPath);
  item.Category = "registry";
  item.FormattedSize = kRegistrySizeLabel;
  item.IsSelected = true;
  return item;
}

void to_json(Json& json, const TreeItem& item) {
  json = Json::object();
  json["id"] = item.ID;
  json["name"] = item.Name;
  json["relPath"] = item.RelPath;
  json["category"] = item.Category;
  json["size"] = item.Size;
  json["formattedSize"] = item.FormattedSize;
  json["isSelected"] = item.IsSelected;
  if (!item.Children.empty()) json["children"] = item.Children;
  if (!item.Note.empty()) json["note"] = item.Note;
}

void to_json(Json& json, const UserProfile& profile) {
  json = Json::object();
  json["username"] = profile.Username;
  json["path"] = profile.Path;
  json["isLive"] = profile.IsLive;
  json["hasHive"] = profile.HasHive;
  if (profile.Items.empty()) {
    // Set explicitly because assigning an empty vector would write [] instead of null.
    json["items"] = nullptr;
  } else {
    json["items"] = profile.Items;
  }
}

void to_json(Json& json, const TargetSystem& system) {
  json = Json::object();
  json["rootPath"] = system.RootPath;
  // No such special case here: a system without profiles gets [].
  json["profiles"] = system.Profiles;
}

}  // namespace ferrywise::scanner
