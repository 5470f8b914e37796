#include "scanner/scan_context.h"

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/directory_tree.h"
#include "scanner/scan_nodes.h"

namespace ferrywise::scanner {
namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

}  // namespace

std::string fillLabel(std::string_view label, std::string_view name, std::string_view path, std::string_view rel) {
  std::string text(label);
  replaceAll(text, "{name}", name);
  replaceAll(text, "{path}", path);
  replaceAll(text, "{rel}", rel);
  return text;
}

ScanContext::ScanContext(const platform::FileSystem& files, std::string profile, std::string root,
                         const ProfileHive* hive, bool live, std::vector<std::string> claimed,
                         const Catalogue& catalogue)
    : files(files),
      catalogue(catalogue),
      profile(std::move(profile)),
      root(std::move(root)),
      hive(hive),
      live(live),
      leaveOut(catalogue, this->profile, this->root, std::move(claimed)) {}

std::string ScanContext::pathOf(const CataloguePlace& place) const {
  return platform::joinPath(place.inRoot ? root : profile, place.path);
}

TreeItem ScanContext::tree(const std::string& path, std::string_view label, std::string_view category) const {
  if (platform::isWithin(profile, path) && !platform::samePath(profile, path)) {
    return buildDirectoryTreeSafe(files, profile, path, label, category, 0, false, &leaveOut);
  }
  return absoluteTree(path, label, category);
}

TreeItem ScanContext::absoluteTree(const std::string& path, std::string_view label, std::string_view category) const {
  return buildDirectoryTreeSafe(files, platform::parentPath(path), path, label, category, 0, true, &leaveOut);
}

bool ScanContext::keyOffered(std::string_view key) const {
  return hive && catalogue.registryAllowed(key) && hive->hasKey(key);
}

std::optional<TreeItem> ScanContext::registryItem(std::string id, std::string label, std::string_view key) const {
  if (!keyOffered(key)) return std::nullopt;
  return makeRegistryItem(std::move(id), std::move(label), key);
}

int64_t ScanContext::appendData(const CatalogueEntry& entry, TreeItem& parent, std::string_view defaultLabel) const {
  int64_t total = 0;
  for (const auto& data : entry.data) {
    std::string path = pathOf(data.place);
    auto status = files.status(path);
    if (!status) continue;
    std::string rel = data.place.inRoot ? path : data.place.path;
    std::string label = fillLabel(!data.label.empty()       ? std::string_view(data.label)
                                  : !entry.dataLabel.empty() ? std::string_view(entry.dataLabel)
                                                             : defaultLabel,
                                  entry.name, path, rel);
    bool inProfile = !data.place.inRoot;
    std::string category = !data.category.empty() ? data.category : inProfile ? "appdata" : "program";
    TreeItem node;
    if (status->type == platform::EntryType::Directory) {
      node = tree(path, label, category);
    } else {
      // A single file: its own selection path, its size.
      node = makeNode(inProfile ? data.place.path : std::string(kAbsPathPrefix) + path, label, category);
      node.RelPath = node.ID;
      setSize(node, status->size);
    }
    if (!holdsData(node)) continue;
    total += node.Size;
    parent.Children.push_back(std::move(node));
  }
  return total;
}

void ScanContext::appendRegistry(const CatalogueEntry& entry, TreeItem& parent) const {
  for (const auto& key : entry.registry) {
    std::string id = key.id.empty() ? "reg_" + entry.name : key.id;
    std::string label = key.label.empty() ? "Настройки реестра (HKCU\\" + key.key + ")" : key.label;
    if (auto item = registryItem(std::move(id), std::move(label), key.key)) parent.Children.push_back(std::move(*item));
  }
}

int64_t ScanContext::appendInstalls(const std::vector<std::string>& folders, TreeItem& item) const {
  int64_t total = 0;
  for (const auto& folder : folders) {
    bool inAppData = platform::toLowerText(folder).find("appdata") != std::string::npos;
    TreeItem tree = absoluteTree(
        folder, formatText("%s (%s)", {inAppData ? "Файлы установки и данные" : "Файлы установки", folder}), "program");
    total += tree.Size;
    item.Children.push_back(std::move(tree));
  }
  return total;
}

TreeItem ScanContext::entryItem(const CatalogueEntry& entry, std::string id, std::string name,
                                std::string category) const {
  TreeItem item = makeNode(id, name, category);
  int64_t size = 0;
  if (auto found = installs.find(entry.id); found != installs.end()) size += appendInstalls(found->second, item);
  size += appendData(entry, item, "Данные {name} ({rel})");
  appendRegistry(entry, item);
  item.Note = entry.note;
  setSize(item, size);
  return item;
}

}  // namespace ferrywise::scanner
