#include "scanner/browsers.h"

#include <algorithm>
#include <map>

#include "platform/text.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"
#include "scanner/directory_tree.h"
#include "scanner/scan_nodes.h"

namespace ferrywise::scanner {
namespace {

// The user-data folder by the first text the lower-case name contains, for names the catalogue does not know.
constexpr std::pair<const char*, const char*> kUserDataFolders[] = {
    {"yandex", "yandex"}, {"chrome", "chrome"}, {"edge", "edge"},       {"firefox", "firefox"},
    {"opera", "opera"},   {"brave", "brave"},   {"vivaldi", "vivaldi"},
};

constexpr const char* kStartMenuInternet = "SOFTWARE\\Clients\\StartMenuInternet";

AppRegInfo browserInfo(std::string name, std::string installLocation) {
  AppRegInfo info;
  // Must run before `name` is moved from on the next line.
  info.NormalizedName = normalizeAppName(name);
  info.Name = std::move(name);
  info.InstallLocation = std::move(installLocation);
  return info;
}

}  // namespace

std::vector<AppRegInfo> getBrowsersForSystem(const platform::FileSystem& files, const platform::Registry& registry,
                                             std::string_view root, std::string_view profile, bool live) {
  std::map<std::string, AppRegInfo> byName;
  if (live) {
    for (auto& browser : getRegisteredBrowsers(registry)) {
      std::string key = platform::toLowerText(browser.Name);
      byName.insert_or_assign(std::move(key), std::move(browser));
    }
  }
  for (const auto& known : builtinCatalogue().entries) {
    if (known.group != "browser") continue;
    std::string found;
    for (const auto& candidate : known.install) {
      std::string path = platform::joinPath(candidate.inRoot ? root : profile, candidate.path);
      if (isFolder(files, path)) {
        found = std::move(path);
        break;
      }
    }
    std::string key = platform::toLowerText(known.name);
    auto it = byName.find(key);
    if (it == byName.end()) {
      byName.emplace(std::move(key), browserInfo(known.name, std::move(found)));
    } else if (it->second.InstallLocation.empty() && !found.empty()) {
      it->second.InstallLocation = std::move(found);
    }
  }
  std::vector<AppRegInfo> browsers;
  for (auto& [key, info] : byName) browsers.push_back(std::move(info));
  return browsers;
}

std::vector<AppRegInfo> getRegisteredBrowsers(const platform::Registry& registry) {
  std::vector<AppRegInfo> browsers;
  std::vector<std::string> taken;
  // The machine-wide hive is read first, so its registration wins when the current user has one of
  // the same name.
  for (auto hive : {platform::RegistryHive::LocalMachine, platform::RegistryHive::CurrentUser}) {
    auto clients = registry.openKey(hive, kStartMenuInternet);
    if (!clients) continue;
    auto subkeys = (*clients)->subkeyNames();
    if (!subkeys) continue;
    for (const auto& subkey : *subkeys) {
      std::string keyPath = std::string(kStartMenuInternet) + "\\" + subkey;
      auto key = registry.openKey(hive, keyPath);
      if (!key) continue;
      auto label = (*key)->readString("");
      // The view points into `label` or `subkey`, both alive until the end of this pass; `name`
      // then takes its own copy.
      std::string_view labelText = label ? platform::trimSpace(*label) : std::string_view();
      // A missing or blank default value falls back to the name of the subkey.
      std::string name(labelText.empty() ? platform::trimSpace(subkey) : labelText);
      std::string lower = platform::toLowerText(name);
      // Decided before the command is read, so a later registration of the same name adds nothing,
      // not even a location.
      if (std::find(taken.begin(), taken.end(), lower) != taken.end()) continue;
      taken.push_back(std::move(lower));

      std::string installLocation;
      // A registration without a readable command is still listed, with an empty location. With
      // one, "C:\Apps\b.exe" -x yields C:\Apps\b.exe, and its folder C:\Apps is stored.
      if (auto command = registry.openKey(hive, keyPath + "\\shell\\open\\command")) {
        if (auto line = (*command)->readString("")) {
          std::string program = extractExePath(*line);
          if (!program.empty()) installLocation = platform::directoryPart(program);
        }
      }
      browsers.push_back(browserInfo(std::move(name), std::move(installLocation)));
    }
  }
  return browsers;
}

// A quoted program may contain spaces and is returned without its quotes; unquoted text ends at
// the first space. Blank input gives an empty string.
std::string extractExePath(std::string_view commandLine) {
  std::string_view text = platform::trimSpace(commandLine);
  if (!text.empty() && text.front() == '"') {
    size_t close = text.find('"', 1);
    if (close != std::string_view::npos) return std::string(text.substr(1, close - 1));
  }
  size_t end = 0;
  while (end < text.size() && !platform::isSpaceChar(text[end])) ++end;
  return std::string(text.substr(0, end));
}

const CatalogueEntry* browserEntry(const Catalogue& catalogue, std::string_view browserName) {
  const CatalogueEntry* entry = catalogue.recognise(browserName);
  if (entry && entry->group == "browser") return entry;
  std::string lower = platform::toLowerText(browserName);
  for (const auto& [needle, id] : kUserDataFolders) {
    if (containsText(lower, needle)) return catalogue.byId(id);
  }
  return nullptr;
}

std::vector<TreeItem> findExactBrowserProfiles(const ScanContext& context, std::string_view browserName) {
  const CatalogueEntry* entry = browserEntry(context.catalogue, browserName);
  if (!entry) return {};
  TreeItem found;
  context.appendData(*entry, found, "Закладки, История и Профиль пользователя");
  for (auto& tree : found.Children) {
    if (tree.Size <= 0) return {};
  }
  return std::move(found.Children);
}

bool isBrowserName(std::string_view name) {
  std::string lower = platform::toLowerText(name);
  if (containsText(lower, "yandex") && !containsText(lower, "диск") && !containsText(lower, "disk")) return true;
  for (const char* part : {"chrome", "edge", "yandexbrowser", "firefox", "opera", "brave", "vivaldi"}) {
    if (containsText(lower, part)) return true;
  }
  const CatalogueEntry* entry = builtinCatalogue().recognise(name);
  return entry && entry->group == "browser";
}

}  // namespace ferrywise::scanner
