/*
 * Builds two groups of carry-over items from a user profile: mail clients and messengers.
 * Candidate folders come from fixed tables or, for portable Thunderbird, from folder names checked
 * against marker files. Each existing folder becomes a tree through buildDirectoryTreeSafe and is
 * attached only when it holds data, while its size flows into a running total that ends up on the
 * group. Profile data is built relative to the profile; portable copies are built against their
 * own parent folder, because they may lie outside it. A group is returned even when nothing was
 * found, so callers check its children.
 */
#include "scanner/mail_messengers.h"
#include "scanner/scan_nodes.h"

#include <array>
#include <set>
#include <span>
#include <string>

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"
#include "scanner/directory_tree.h"
#include "scanner/format_size.h"

namespace ferrywise::scanner {
namespace {

using platform::EntryType;

// The last two entries are the same kind of folder under its English and Russian names; a profile
// holding both contributes both.
constexpr std::array<std::string_view, 4> kOutlookFolders = {
    "AppData\\Local\\Microsoft\\Outlook",
    "AppData\\Roaming\\Microsoft\\Outlook",
    "Documents\\Outlook Files",
    "Documents\\Файлы Outlook",
};

constexpr std::string_view kThunderbirdFolder = "AppData\\Roaming\\Mozilla\\Thunderbird";

// Any one of these inside a folder marks it as a portable Thunderbird.
constexpr std::array<std::string_view, 3> kPortableMarkers = {
    "ThunderbirdPortable.exe",
    "Data\\profile",
    "App\\Thunderbird",
};

constexpr std::string_view kTelegramFolders[] = {"AppData\\Roaming\\Telegram Desktop"};
constexpr std::string_view kDiscordFolders[] = {"AppData\\Roaming\\discord"};
constexpr std::string_view kWhatsAppFolders[] = {"AppData\\Local\\WhatsApp",
                                                 "AppData\\Local\\Packages\\5319275A.WhatsAppDesktop_cv1g1gvanyjgm"};
constexpr std::string_view kViberFolders[] = {"AppData\\Local\\Viber", "AppData\\Roaming\\ViberPC"};
constexpr std::string_view kMaxFolders[] = {"AppData\\Roaming\\Max", "AppData\\Local\\Max",
                                            "AppData\\Local\\Programs\\Max"};

struct Messenger {
  std::string_view name;
  // Only a view: the folder array must outlive the entry, which the namespace-level constants
  // above do.
  std::span<const std::string_view> folders;
};

constexpr Messenger kMessengers[] = {
    {"Telegram Desktop", kTelegramFolders},
    {"Discord", kDiscordFolders},
    {"WhatsApp", kWhatsAppFolders},
    {"Viber", kViberFolders},
    {"Max", kMaxFolders},
};

// Appends the relative tree of profile\relative when that folder exists and holds data; returns its size.
int64_t appendProfileTree(const platform::FileSystem& files, std::string_view profile, std::string_view relative,
                          const std::string& label, TreeItem& parent) {
  // A missing folder counts as 0, so callers can sum over a whole table without checking which
  // entries exist.
  std::string path = platform::joinPath(profile, relative);
  if (!isFolder(files, path)) return 0;
  TreeItem tree = buildDirectoryTreeSafe(files, profile, path, label, "appdata", 0, false);
  int64_t size = tree.Size;
  // An empty folder is not attached, and its size is then 0 too, so the returned sum never
  // includes bytes that are not offered.
  if (holdsData(tree)) parent.Children.push_back(std::move(tree));
  return size;
}

bool isPortableThunderbird(const platform::FileSystem& files, const std::string& folder) {
  for (std::string_view marker : kPortableMarkers) {
    // Any successful status counts, file or folder, since the markers are a mix of both.
    if (files.status(platform::joinPath(folder, marker))) return true;
  }
  return false;
}

}  // namespace

TreeItem findEmailClients(const platform::FileSystem& files, std::string_view profile, std::string_view root,
                          bool /*live*/, bool hasHive) {
  TreeItem group = makeNode("email_clients_group", "Почтовые клиенты (Outlook, Thunderbird)", "email");
  int64_t total = 0;

  TreeItem outlook = makeNode("email_outlook", "MS Outlook (Профили и базы писем .PST/.OST)", "appdata");
  int64_t outlookTotal = 0;
  // All existing folders are added, not just the first: 300 bytes in Local and 200 in Documents
  // give two children and a total of 500.
  for (std::string_view folder : kOutlookFolders) {
    outlookTotal += appendProfileTree(files, profile, folder, formatText("Данные Outlook (%s)", {folder}), outlook);
  }
  // With a hive this child is added even when no Outlook folder exists, so the Outlook node then
  // appears with size 0.
  if (hasHive) {
    outlook.Children.push_back(makeRegistryItem("reg_outlook_profile", "Настройки реестра профилей Outlook",
                                                "Software\\Microsoft\\Office\\16.0\\Outlook"));
  }
  if (outlookTotal > 0 || !outlook.Children.empty()) {
    setSize(outlook, outlookTotal);
    group.Children.push_back(std::move(outlook));
    total = outlookTotal;
  }

  // Goes straight into the group with no node of its own between, unlike Outlook, which gathers
  // several folders.
  total += appendProfileTree(files, profile, kThunderbirdFolder, "Mozilla Thunderbird (Профиль и письма)", group);

  // Only the direct subfolders of these places are looked at; the same folder may be reached twice when
  // the places overlap (a root inside the profile), and is offered once.
  const std::string searchFolders[] = {
      std::string(profile),
      platform::joinPath(profile, "Desktop"),
      platform::joinPath(profile, "Documents"),
      platform::joinPath(profile, "Downloads"),
      platform::joinPath(root, "Program Files"),
      platform::joinPath(root, "Program Files (x86)"),
      std::string(root),
  };
  // Keyed by the cleaned path, so two spellings that differ only in redundant separators count as
  // one folder.
  std::set<std::string> taken;
  for (const std::string& searchFolder : searchFolders) {
    auto entries = files.listDirectory(searchFolder);
    // Most of these places may be absent; one that cannot be listed is skipped without ending the
    // search.
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.type != EntryType::Directory) continue;
      // A cheap name test before the disk is probed for markers. "Mozilla Thunderbird" in Program
      // Files passes it and is dropped below unless it holds a marker.
      if (platform::toLowerText(entry.name).find("thunderbird") == std::string::npos) continue;
      std::string path = platform::cleanPath(platform::joinPath(searchFolder, entry.name));
      if (taken.count(path) || !isPortableThunderbird(files, path)) continue;
      taken.insert(path);
      // Built against the parent with the absolute flag set, because a copy in Program Files has
      // no path relative to the profile.
      TreeItem tree = buildDirectoryTreeSafe(files, platform::parentPath(path), path,
                                             formatText("Thunderbird Portable (%s)", {path}), "program", 0, true);
      total += tree.Size;
      if (holdsData(tree)) group.Children.push_back(std::move(tree));
    }
  }

  // With a zero total the group keeps size 0 and an empty size text, even if it has a registry
  // item below it.
  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

TreeItem findMessengers(const platform::FileSystem& files, std::string_view profile) {
  TreeItem group = makeNode("messengers_group", "Мессенджеры (Telegram, WhatsApp, Discord, Viber, Max)", "messenger");
  int64_t total = 0;
  for (const Messenger& messenger : kMessengers) {
    // The id derives from the table's name, so renaming a messenger there can change its id as
    // well.
    TreeItem node = makeNode("msg_" + normalizeAppName(messenger.name), std::string(messenger.name), "messenger");
    std::string label = formatText("Данные %s", {messenger.name});
    int64_t sum = 0;
    for (std::string_view folder : messenger.folders) sum += appendProfileTree(files, profile, folder, label, node);
    // A messenger with neither bytes nor children is dropped here, so the group lists only those
    // found in this profile.
    adoptNode(group, total, std::move(node), sum);
  }
  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

}  // namespace ferrywise::scanner
