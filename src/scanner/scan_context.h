// What every producer of one profile's scan shares: the files, the profile and its installation, the
// catalogue with the junk it leaves behind, and the profile's registry for the keys it may offer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "scanner/catalogue.h"
#include "scanner/leave_out.h"
#include "scanner/model.h"
#include "scanner/profile_hive.h"

namespace ferrywise::scanner {

struct ScanContext {
  // `claimed`: folders offered as items of their own, left out of the trees that hold them.
  ScanContext(const platform::FileSystem& files, std::string profile, std::string root,
              const ProfileHive* hive = nullptr, bool live = false, std::vector<std::string> claimed = {},
              const Catalogue& catalogue = builtinCatalogue());

  const platform::FileSystem& files;
  const Catalogue& catalogue;
  std::string profile;
  std::string root;
  const ProfileHive* hive;  // null: the profile's registry cannot be read, so no key is offered
  bool live;
  LeaveOut leaveOut;
  // The install folders of the installed programs the catalogue recognised, by entry id.
  std::map<std::string, std::vector<std::string>> installs;

  // The absolute path of a catalogue place.
  std::string pathOf(const CataloguePlace& place) const;
  // A folder of the profile as a tree with a path relative to the profile; any other folder in absolute form.
  TreeItem tree(const std::string& path, std::string_view label, std::string_view category) const;
  TreeItem absoluteTree(const std::string& path, std::string_view label, std::string_view category) const;
  // A registry item for `key` when the profile's hive holds it and it may be imported as a whole.
  std::optional<TreeItem> registryItem(std::string id, std::string label, std::string_view key) const;
  bool keyOffered(std::string_view key) const;

  // The entry's data folders and files that exist and hold data, each as a tree (label from the catalogue,
  // else `defaultLabel` with {name}, {path} and {rel}); appended to `parent`, their sizes summed.
  int64_t appendData(const CatalogueEntry& entry, TreeItem& parent, std::string_view defaultLabel) const;
  // The entry's registry keys that the hive holds, each a registry item appended to `parent`.
  void appendRegistry(const CatalogueEntry& entry, TreeItem& parent) const;
  // The install trees of `folders` appended to `item` ("Файлы установки (%s)", or "... и данные" inside the
  // profile's AppData); their sizes summed.
  int64_t appendInstalls(const std::vector<std::string>& folders, TreeItem& item) const;
  // One row for a catalogue entry: its install folders, data and keys. Its size is set; no children means
  // nothing of it was found.
  TreeItem entryItem(const CatalogueEntry& entry, std::string id, std::string name, std::string category) const;
};

// The catalogue place's label: {name}, {path} and {rel} filled in.
std::string fillLabel(std::string_view label, std::string_view name, std::string_view path, std::string_view rel);

}  // namespace ferrywise::scanner
