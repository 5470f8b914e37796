#include "scanner/mail_messengers.h"
#include "scanner/scan_nodes.h"

#include <array>
#include <set>
#include <string>

#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"
#include "scanner/directory_tree.h"
#include "scanner/format_size.h"

namespace ferrywise::scanner {
namespace {

using platform::EntryType;

// Any one of these inside a folder marks it as a portable Thunderbird.
constexpr std::array<std::string_view, 3> kPortableMarkers = {
    "ThunderbirdPortable.exe",
    "Data\\profile",
    "App\\Thunderbird",
};

bool isPortableThunderbird(const platform::FileSystem& files, const std::string& folder) {
  for (std::string_view marker : kPortableMarkers) {
    // Any successful status counts, file or folder, since the markers are a mix of both.
    if (files.status(platform::joinPath(folder, marker))) return true;
  }
  return false;
}

int64_t appendPortableThunderbirds(const ScanContext& context, TreeItem& group) {
  const auto& profile = context.profile;
  const auto& root = context.root;
  // Only the direct subfolders of these places are looked at; the same folder may be reached twice when
  // the places overlap (a root inside the profile), and is offered once.
  const std::string searchFolders[] = {
      profile,
      platform::joinPath(profile, "Desktop"),
      platform::joinPath(profile, "Documents"),
      platform::joinPath(profile, "Downloads"),
      platform::joinPath(root, "Program Files"),
      platform::joinPath(root, "Program Files (x86)"),
      root,
  };
  int64_t total = 0;
  std::set<std::string> taken;
  for (const std::string& searchFolder : searchFolders) {
    auto entries = context.files.listDirectory(searchFolder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.type != EntryType::Directory) continue;
      if (platform::toLowerText(entry.name).find("thunderbird") == std::string::npos) continue;
      std::string path = platform::cleanPath(platform::joinPath(searchFolder, entry.name));
      if (taken.count(path) || !isPortableThunderbird(context.files, path)) continue;
      taken.insert(path);
      TreeItem tree = context.absoluteTree(path, formatText("Thunderbird Portable (%s)", {path}), "program");
      total += tree.Size;
      if (holdsData(tree)) group.Children.push_back(std::move(tree));
    }
  }
  return total;
}

}  // namespace

TreeItem findEmailClients(const ScanContext& context) {
  TreeItem group = makeNode("email_clients_group", "Почтовые клиенты (Outlook, Thunderbird)", "email");
  int64_t total = 0;
  for (const auto& entry : context.catalogue.entries) {
    if (entry.group != "mail") continue;
    if (entry.id == "outlook") {
      TreeItem outlook = makeNode("email_outlook", "MS Outlook (Профили и базы писем .PST/.OST)", "appdata");
      int64_t outlookTotal = context.appendData(entry, outlook, "Данные Outlook ({rel})");
      context.appendRegistry(entry, outlook);
      if (outlookTotal > 0 || !outlook.Children.empty()) {
        setSize(outlook, outlookTotal);
        group.Children.push_back(std::move(outlook));
        total += outlookTotal;
      }
      continue;
    }
    total += context.appendData(entry, group, "Данные {name} ({rel})");
    context.appendRegistry(entry, group);
  }
  total += appendPortableThunderbirds(context, group);
  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

TreeItem findMessengers(const ScanContext& context) {
  TreeItem group = makeNode("messengers_group", "Мессенджеры (Telegram, WhatsApp, Discord, Viber, Max)", "messenger");
  int64_t total = 0;
  for (const auto& entry : context.catalogue.entries) {
    if (entry.group != "messenger") continue;
    TreeItem node = makeNode("msg_" + normalizeAppName(entry.name), entry.name, "messenger");
    int64_t sum = context.appendData(entry, node, "Данные {name}");
    context.appendRegistry(entry, node);
    node.Note = entry.note;
    adoptNode(group, total, std::move(node), sum);
  }
  if (total > 0 && !group.Children.empty()) setSize(group, total);
  return group;
}

}  // namespace ferrywise::scanner
