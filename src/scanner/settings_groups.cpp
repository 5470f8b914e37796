#include "scanner/settings_groups.h"
#include "scanner/scan_nodes.h"

#include <array>
#include <string>

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"
#include "scanner/directory_tree.h"
#include "scanner/format_size.h"

namespace ferrywise::scanner {
namespace {

using platform::EntryType;

// Names that count although they have no leading dot. Both lists are compared with a lower-cased
// name, so entries must be written in lower case.
constexpr std::array<std::string_view, 4> kDevFileNames = {"gitconfig", "_netrc", "_vimrc", "wslconfig"};
constexpr std::array<std::string_view, 5> kNeverDevNames = {".", "..", "ntuser.dat", "ntuser.ini", "desktop.ini"};

// Decides by name alone, for files and folders alike: ".ssh" and "_vimrc" pass, "NTUSER.DAT.LOG1"
// and "Documents" do not.
bool isDevEntryName(std::string_view name) {
  std::string lower = platform::toLowerText(name);
  if (lower.starts_with("ntuser.dat")) return false;  // the hive and its logs
  // Must come before the dot rule, which would otherwise accept "." and ".." and pull in the
  // profile itself and its parent.
  for (std::string_view never : kNeverDevNames) {
    if (lower == never) return false;
  }
  if (name.starts_with('.')) return true;
  for (std::string_view known : kDevFileNames) {
    if (lower == known) return true;
  }
  return false;
}

TreeItem fileNode(const std::string& relPath, std::string_view name, int64_t size) {
  TreeItem file;
  file.ID = relPath;
  file.RelPath = relPath;
  file.Category = "appdata";
  setSize(file, size);
  file.Name = formatText("%s (%s)", {name, file.FormattedSize});
  file.IsSelected = true;
  return file;
}

// Folders of `area` (relative to the profile) that look like a game's: each a "folder" tree.
int64_t appendGameSaves(const ScanContext& context, TreeItem& group) {
  int64_t total = 0;
  auto offer = [&](const std::string& relative) {
    std::string path = platform::joinPath(context.profile, relative);
    TreeItem tree = context.tree(path, formatText("Сохранения игр (%s)", {relative}), "folder");
    if (!holdsData(tree)) return;
    total += tree.Size;
    group.Children.push_back(std::move(tree));
  };
  // Unity games keep their saves under AppData\LocalLow\<studio>\<game>.
  if (auto studios = context.files.listDirectory(platform::joinPath(context.profile, "AppData\\LocalLow"))) {
    for (const auto& studio : *studios) {
      if (studio.type != EntryType::Directory || !context.catalogue.isGameStudio(studio.name)) continue;
      std::string relative = "AppData\\LocalLow\\" + studio.name;
      if (context.leaveOut.folder(platform::joinPath(context.profile, relative), studio.name)) continue;
      offer(relative);
    }
  }
  // Unreal games keep theirs under AppData\Local\<game>\Saved; a launcher's own Saved belongs to its entry.
  if (auto games = context.files.listDirectory(platform::joinPath(context.profile, "AppData\\Local"))) {
    for (const auto& game : *games) {
      if (game.type != EntryType::Directory || isSystemOrDevCacheDir(game.name)) continue;
      if (context.catalogue.recogniseFolder(game.name)) continue;
      std::string relative = "AppData\\Local\\" + game.name + "\\Saved";
      std::string path = platform::joinPath(context.profile, relative);
      auto status = context.files.status(path);
      if (!status || status->type != EntryType::Directory) continue;
      offer(relative);
    }
  }
  return total;
}

}  // namespace

TreeItem findDevEnvironmentItems(const ScanContext& context) {
  TreeItem group = makeNode("dev_env_group", "Окружение разработчика (Dot-файлы и конфиги)", "dev_env");
  int64_t total = 0;
  if (auto entries = context.files.listDirectory(context.profile)) {
    for (const auto& entry : *entries) {
      if (!isDevEntryName(entry.name)) continue;
      std::string path = platform::joinPath(context.profile, entry.name);
      if (entry.type == EntryType::Directory) {
        // Package caches such as .cache are left behind whole.
        if (context.leaveOut.folder(path, entry.name)) continue;
        TreeItem tree = context.tree(path, formatText("%s (%s)", {entry.name, path}), "appdata");
        total += tree.Size;
        if (holdsData(tree)) group.Children.push_back(std::move(tree));
        continue;
      }
      if (!entry.sizeKnown) continue;
      // Even an empty dot-file is offered: its presence is the setting.
      total += entry.size;
      group.Children.push_back(fileNode(entry.name, entry.name, entry.size));
    }
  }
  for (const auto& entry : context.catalogue.entries) {
    if (entry.group != "developer") continue;
    TreeItem item = context.entryItem(entry, "app_" + entry.name, entry.name, "dev_env");
    if (item.Children.empty()) continue;
    total += item.Size;
    group.Children.push_back(std::move(item));
  }
  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

TreeItem findGamingPlatforms(const ScanContext& context) {
  TreeItem group = makeNode("games_group", "Игровые платформы и сохранения", "game");
  int64_t total = 0;
  for (const auto& entry : context.catalogue.entries) {
    if (entry.group == "game" && entry.flat) total += context.appendData(entry, group, "Сохранения игр ({rel})");
  }
  total += appendGameSaves(context, group);
  for (const auto& entry : context.catalogue.entries) {
    if (entry.group != "game" || entry.flat) continue;
    TreeItem node = context.entryItem(entry, "game_" + entry.id, entry.name, "game");
    int64_t sum = node.Size;
    adoptNode(group, total, std::move(node), sum);
  }
  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

TreeItem findSystemSettings(const ScanContext& context) {
  TreeItem group =
      makeNode("system_settings_group", "Системные настройки Windows (Hosts, VPN, КриптоПро, Темы)", "system_settings");
  int64_t total = 0;

  std::string hosts = platform::joinPath(context.root, "Windows\\System32\\drivers\\etc\\hosts");
  if (auto status = context.files.status(hosts); status && status->type != EntryType::Directory) {
    TreeItem node = makeNode("sys_hosts", formatText("Файл Hosts (%s)", {hosts}), "system_settings");
    node.RelPath = std::string(kAbsPathPrefix) + hosts;
    setSize(node, status->size);
    total = status->size;
    group.Children.push_back(std::move(node));
  }

  TreeItem keys;
  for (const auto& entry : context.catalogue.entries) {
    if (entry.group != "settings" && entry.group != "vpn") continue;
    size_t first = group.Children.size();
    total += context.appendData(entry, group, "{name}");
    for (size_t i = first; i < group.Children.size(); ++i) group.Children[i].Note = entry.note;
    context.appendRegistry(entry, keys);
  }
  for (auto& key : keys.Children) group.Children.push_back(std::move(key));

  if (total > 0 || !group.Children.empty()) setSize(group, total);
  return group;
}

}  // namespace ferrywise::scanner
