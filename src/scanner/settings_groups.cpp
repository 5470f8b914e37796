/*
 * Builds the developer dot-file, game and Windows settings groups for one profile. The dev group
 * lists the profile folder and filters by name, while the other two walk fixed tables of folders
 * that are joined to either the profile or the installation root. What exists is turned into a
 * tree, in a relative form for data under the profile or an absolute one for the rest, and its
 * size is added to the group's total. Registry items join the settings group only when the profile
 * has a hive. Missing folders are skipped silently, and the group comes back even if empty.
 */
#include "scanner/settings_groups.h"
#include "scanner/scan_nodes.h"

#include <array>
#include <span>
#include <string>

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/directory_tree.h"
#include "scanner/format_size.h"

namespace ferrywise::scanner {
namespace {

using platform::EntryType;

// Names that count although they have no leading dot. Both lists are compared with a lower-cased
// name, so entries must be written in lower case.
constexpr std::array<std::string_view, 4> kDevFileNames = {"gitconfig", "_netrc", "_vimrc", "wslconfig"};
constexpr std::array<std::string_view, 5> kNeverDevNames = {".", "..", "ntuser.dat", "ntuser.ini", "desktop.ini"};

// Root is the folder that holds Windows, Program Files and ProgramData; Profile is the user's own
// folder.
enum class Base { Profile, Root };
// Relative trees are built against the profile, absolute ones against the folder's parent; ByPath picks by
// whether the path runs through AppData.
enum class Form { Relative, Absolute, ByPath };

struct Candidate {
  Base base;
  std::string_view folder;
};

constexpr Candidate kSteamCandidates[] = {
    {Base::Root, "Program Files (x86)\\Steam"},
    {Base::Root, "Program Files\\Steam"},
    {Base::Profile, "AppData\\Local\\Steam"},
};
constexpr Candidate kEpicCandidates[] = {
    {Base::Root, "ProgramData\\Epic"},
    {Base::Profile, "AppData\\Local\\EpicGamesLauncher"},
    {Base::Root, "Program Files\\Epic Games"},
    {Base::Root, "Program Files (x86)\\Epic Games"},
};

struct GamePlatform {
  std::string_view id;
  std::string_view name;
  // A format pattern, not finished text: its %s receives the full path, which tells several
  // folders of one platform apart.
  std::string_view childLabel;
  std::span<const Candidate> candidates;
};

constexpr GamePlatform kPlatforms[] = {
    {"game_steam", "Steam", "Данные Steam (%s)", kSteamCandidates},
    {"game_epic", "Epic Games", "Данные Epic Games (%s)", kEpicCandidates},
};

struct SettingsFolder {
  std::string_view label;
  Base base;
  std::string_view folder;
  Form form;
  std::string_view category;
};

// ByPath rows are decided on the joined path: C:\ProgramData\WireGuard has no "AppData" in it and
// is built absolute, while the Local row is built relative.
constexpr std::array<SettingsFolder, 10> kSettingsFolders = {{
    {"Обои и темы оформления Windows", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\Themes", Form::Relative,
     "appdata"},
    {"Ярлыки меню «Пуск» пользователя", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\Start Menu",
     Form::Relative, "appdata"},
    {"Ярлыки меню «Пуск» системы (ProgramData)", Base::Root, "ProgramData\\Microsoft\\Windows\\Start Menu",
     Form::Absolute, "folder"},
    {"Конфигурации OpenVPN (AppData)", Base::Profile, "AppData\\Roaming\\OpenVPN", Form::ByPath, "folder"},
    {"Конфигурации OpenVPN Connect", Base::Profile, "AppData\\Roaming\\OpenVPN Connect", Form::ByPath, "folder"},
    {"Конфигурации WireGuard (ProgramData)", Base::Root, "ProgramData\\WireGuard", Form::ByPath, "folder"},
    {"Конфигурации WireGuard (Local)", Base::Profile, "AppData\\Local\\WireGuard", Form::ByPath, "folder"},
    {"Контейнеры КриптоПро (Roaming)", Base::Profile, "AppData\\Roaming\\Crypto Pro", Form::Relative, "appdata"},
    {"Контейнеры КриптоПро (Local)", Base::Profile, "AppData\\Local\\Crypto Pro", Form::Relative, "appdata"},
    {"Пользовательские шрифты Windows", Base::Profile, "AppData\\Local\\Microsoft\\Windows\\Fonts", Form::Relative,
     "appdata"},
}};

// Matched on the text as written, not case-blind.
bool runsThroughAppData(std::string_view path) { return path.find("AppData") != std::string_view::npos; }

// Keeps the base folder and the last flag in step: the profile goes with false, the folder's
// parent with true. Passing `relative` for a folder outside the profile would give it a base it
// does not lie under.
TreeItem buildTree(const platform::FileSystem& files, std::string_view profile, const std::string& path,
                   std::string_view label, std::string_view category, bool relative) {
  if (relative) return buildDirectoryTreeSafe(files, profile, path, label, category, 0, false);
  return buildDirectoryTreeSafe(files, platform::parentPath(path), path, label, category, 0, true);
}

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

}  // namespace

TreeItem findDevEnvironmentItems(const platform::FileSystem& files, std::string_view profile) {
  TreeItem group = makeNode("dev_env_group", "Окружение разработчика (Dot-файлы и конфиги)", "dev_env");
  auto entries = files.listDirectory(profile);
  // An unreadable profile gives the same result as one without dot-files: a group with no
  // children.
  if (!entries) return group;
  int64_t total = 0;
  for (const auto& entry : *entries) {
    if (!isDevEntryName(entry.name)) continue;
    std::string path = platform::joinPath(profile, entry.name);
    if (entry.type == EntryType::Directory) {
      TreeItem tree = buildDirectoryTreeSafe(files, profile, path, formatText("%s (%s)", {entry.name, path}),
                                             "appdata", 0, false);
      // A folder without data is left out, unlike an empty file below.
      total += tree.Size;
      if (holdsData(tree)) group.Children.push_back(std::move(tree));
      continue;
    }
    // Without a known size the item could be neither labelled nor counted, so the entry is passed
    // over.
    if (!entry.sizeKnown) continue;
    // Even an empty dot-file is offered: its presence is the setting.
    TreeItem file;
    // The bare name serves as both id and relative path, since the entry lies directly in the
    // profile and names are unique there.
    file.ID = entry.name;
    file.RelPath = entry.name;
    file.Category = "appdata";
    // Has to run before the name is made, because the label includes the formatted size.
    setSize(file, entry.size);
    file.Name = formatText("%s (%s)", {entry.name, file.FormattedSize});
    file.IsSelected = true;
    total += entry.size;
    group.Children.push_back(std::move(file));
  }
  // If only empty files were found, the total is 0 and the group keeps its children but no size
  // text.
  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

TreeItem findGamingPlatforms(const platform::FileSystem& files, std::string_view profile, std::string_view root) {
  TreeItem group = makeNode("games_group", "Игровые платформы и сохранения", "game");
  int64_t total = 0;

  // Handled apart from the platform table because saves hang directly under the group and always
  // use the relative form, although the path has no AppData in it.
  std::string saves = platform::joinPath(profile, "Documents\\My Games");
  if (isFolder(files, saves)) {
    TreeItem tree = buildTree(files, profile, saves, "Сохранения игр (My Games)", "folder", true);
    total = tree.Size;
    if (holdsData(tree)) group.Children.push_back(std::move(tree));
  }

  for (const GamePlatform& gamePlatform : kPlatforms) {
    TreeItem node = makeNode(gamePlatform.id, gamePlatform.name, "game");
    int64_t sum = 0;
    // Each existing candidate becomes a child, so a client in Program Files and its data in
    // AppData are offered side by side.
    for (const Candidate& candidate : gamePlatform.candidates) {
      std::string path = platform::joinPath(candidate.base == Base::Profile ? profile : root, candidate.folder);
      if (!isFolder(files, path)) continue;
      // Form and category are chosen together: AppData\Local\Steam becomes a relative "appdata"
      // tree, Program Files\Steam an absolute "program" one.
      bool relative = runsThroughAppData(path);
      TreeItem tree = buildTree(files, profile, path, formatText(gamePlatform.childLabel, {path}),
                                relative ? "appdata" : "program", relative);
      sum += tree.Size;
      if (holdsData(tree)) node.Children.push_back(std::move(tree));
    }
    // A platform with nothing found is dropped, so no empty Steam or Epic node reaches the group.
    adoptNode(group, total, std::move(node), sum);
  }

  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

TreeItem findSystemSettings(const platform::FileSystem& files, std::string_view profile, std::string_view root,
                            bool hasHive) {
  TreeItem group =
      makeNode("system_settings_group", "Системные настройки Windows (Hosts, VPN, КриптоПро, Темы)", "system_settings");
  int64_t total = 0;

  std::string hosts = platform::joinPath(root, "Windows\\System32\\drivers\\etc\\hosts");
  // A folder of that name is refused, as the item stands for a single file. An empty hosts file is
  // still offered, with size 0.
  if (auto status = files.status(hosts); status && status->type != EntryType::Directory) {
    TreeItem node = makeNode("sys_hosts", formatText("Файл Hosts (%s)", {hosts}), "system_settings");
    // The file lies outside the profile, so its path is stored whole behind the prefix that marks
    // it as absolute.
    node.RelPath = std::string(kAbsPathPrefix) + hosts;
    setSize(node, status->size);
    total = status->size;
    group.Children.push_back(std::move(node));
  }

  for (const SettingsFolder& source : kSettingsFolders) {
    std::string path = platform::joinPath(source.base == Base::Profile ? profile : root, source.folder);
    if (!isFolder(files, path)) continue;
    // Relative and Absolute rows ignore the path text; only ByPath rows look at it.
    bool relative = source.form == Form::Relative || (source.form == Form::ByPath && runsThroughAppData(path));
    TreeItem tree = buildTree(files, profile, path, source.label, source.category, relative);
    total += tree.Size;
    if (holdsData(tree)) group.Children.push_back(std::move(tree));
  }

  // Registry items have size 0, so they leave the total as it is.
  if (hasHive) {
    group.Children.push_back(
        makeRegistryItem("reg_net_drives", "Подключенные сетевые диски (Реестр HKCU\\Network)", "Network"));
    group.Children.push_back(makeRegistryItem(
        "reg_crypto_pro", "Настройки реестра КриптоПро (HKCU\\Software\\Crypto Pro)", "Software\\Crypto Pro"));
    group.Children.push_back(makeRegistryItem("reg_computer_name", "Имя компьютера (Hostname / ComputerName)",
                                              "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName"));
  }

  // Any child is enough here, so a group with nothing but registry items still gets a formatted
  // size of 0, unlike the groups above.
  if (total > 0 || !group.Children.empty()) setSize(group, total);
  return group;
}

}  // namespace ferrywise::scanner
