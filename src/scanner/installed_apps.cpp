#include "scanner/installed_apps.h"

#include <map>

#include "platform/text.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"
#include "scanner/catalogue.h"
#include "scanner/profile_hive.h"
#include "scanner/scan_nodes.h"

namespace ferrywise::scanner {
namespace {

using AppMap = std::map<std::string, AppRegInfo>;

// The second key is where 64-bit Windows keeps the entries of 32-bit programs.
constexpr const char* kUninstallKeys[] = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};
// Below a mounted program hive, whose root stands for the machine's SOFTWARE key.
constexpr const char* kMountedUninstallKeys[] = {
    "Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

// Lower-case fragments that rule a program out wherever they stand in its display name: "update"
// also drops "Foo Updater". A short new entry can therefore hide many programs.
constexpr const char* kSystemAppTexts[] = {
    "visual c++", "redistributable", ".net", "sdk", "update", "framework", "microsoft office", "windows",
    "targeting pack", "installer", "driver", "vs_", "icecap_", "clickonce", "comport", "profiler", "bootstrapper",
    "component", "extension", "shared", "headers", "runtime", "common files", "nvidia", "physx", "intel", "realtek",
    "рутокен", "госплагин", "госуслуги", "диаг.плагин", "контур.плагин", "winrt", "intellisense",
    "application verifier", "crt tools", "wmi provider", "vs jit debugger", "prerequisites", "onedrive", "canon",
    "epson", "hp ", "printer", "scanner", "fax", "survey program", "bonjour", "language pack",
    "interoperability engine", "network license manager", "internet explorer", "cmake", "python",
};

// Here the whole folder name has to match, in lower case, so "windows" does not exclude "Windows
// Kits".
constexpr const char* kIgnoredProgramDirs[] = {
    "windows nt", "common files", "internet explorer", "windows defender", "windows mail", "windows media player",
    "windows photo viewer", "windowspowershell", "msbuild", "reference assemblies", "microsoft.net", "package cache",
    "system32", "syswow64", "windows", "desktop.ini",
};

// Registry text as installers leave it: NULs, blanks and quotes around the value.
std::string_view tidy(std::string_view value) {
  while (!value.empty() && value.front() == '\0') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\0') value.remove_suffix(1);
  // The order matters: NULs outside the quotes hide them, and blanks can stand on both sides of a
  // quote, hence the second trim. The result is a view into the argument and lives no longer than
  // it.
  value = platform::trimSpace(value);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return platform::trimSpace(value);
}

// Where ".exe" first stands, in any letter case. ASCII folding on the bytes is exact here: no byte of a
// multi-byte UTF-8 character is ASCII.
size_t findExeSuffix(std::string_view text) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Gives the position of the dot, 5 for "setup.EXE /S", so a caller adds 4 to keep the suffix.
  // Text shorter than four characters skips the loop.
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    if (text[i] == '.' && lower(text[i + 1]) == 'e' && lower(text[i + 2]) == 'x' && lower(text[i + 3]) == 'e') return i;
  }
  return std::string_view::npos;
}

// "1.2", "120.0.6099.130": digits with at least one dot, nothing else.
bool isVersionNumber(std::string_view name) {
  // digitsBefore is cleared at each dot, so every dot needs digits on both sides: ".1", "1." and
  // "1..2" fail, and "12" fails for want of a dot.
  bool sawDot = false;
  bool digitsBefore = false;
  for (char c : name) {
    if (c >= '0' && c <= '9') {
      digitsBefore = true;
    } else if (c == '.' && digitsBefore) {
      sawDot = true;
      digitsBefore = false;
    } else {
      return false;
    }
  }
  return sawDot && digitsBefore;
}

// The folder itself when it exists (or its copy under the root does), one level up when its last element
// is a version number; empty otherwise.
std::string accept(const platform::FileSystem& files, std::string_view root, std::string_view path) {
  if (path.empty()) return {};
  std::string cleaned = platform::cleanPath(path);
  std::string taken;
  if (isFolder(files, cleaned)) {
    taken = std::move(cleaned);
  } else if (!root.empty()) {
    // The path as written is tried first, its place under the root second. The helper may return
    // its input unchecked, so the folder test is repeated.
    std::string moved = fixInstallLocationForSysRoot(files, root, cleaned);
    if (isFolder(files, moved)) taken = std::move(moved);
  }
  // "C:\App\120.0.1" gives "C:\App", so that the whole program is taken and not just one version's
  // folder.
  if (!taken.empty() && isVersionNumber(platform::baseName(taken))) return platform::parentPath(taken);
  return taken;
}

// A value that is missing or cannot be read is treated like an empty one, so each hint is
// optional.
std::string readValue(const platform::RegistryKey& key, std::string_view name) {
  auto value = key.readString(name);
  return value ? std::move(*value) : std::string();
}

// The first entry for a name stays, unless it has no folder and the new one does. If "Foo" comes
// first without a location and then with "C:\Foo", the second replaces it; two entries with
// folders leave the first in place.
void store(AppMap& apps, std::string name, std::string installLocation) {
  std::string key = platform::toLowerText(name);
  auto it = apps.find(key);
  if (it != apps.end() && !(it->second.InstallLocation.empty() && !installLocation.empty())) return;
  AppRegInfo info;
  // Has to come before the move on the next line, which empties name.
  info.NormalizedName = normalizeAppName(name);
  info.Name = std::move(name);
  info.InstallLocation = std::move(installLocation);
  apps.insert_or_assign(std::move(key), std::move(info));
}

// Reads every entry of one uninstall key; `installFolder` turns the entry's three hints into a folder.
template <class InstallFolder>
void readUninstallKey(const platform::Registry& registry, platform::RegistryHive hive, const std::string& keyPath,
                      AppMap& apps, InstallFolder installFolder) {
  auto uninstall = registry.openKey(hive, keyPath);
  // A missing uninstall key just adds nothing.
  if (!uninstall) return;
  auto subkeys = (*uninstall)->subkeyNames();
  if (!subkeys) return;
  for (const auto& subkey : *subkeys) {
    auto entry = registry.openKey(hive, keyPath + "\\" + subkey);
    if (!entry) continue;
    std::string displayName = readValue(**entry, "DisplayName");
    std::string installLocation = readValue(**entry, "InstallLocation");
    std::string displayIcon = readValue(**entry, "DisplayIcon");
    std::string uninstallString = readValue(**entry, "UninstallString");
    std::string name(platform::trimSpace(displayName));
    // Entries without a display name have nothing to be listed under; the name is trimmed first,
    // so one made of blanks counts as empty.
    if (name.empty() || isSystemApp(name)) continue;
    store(apps, std::move(name), installFolder(installLocation, displayIcon, uninstallString));
  }
}

// Overwrites without comparing locations, unlike store. The key is built before the entry is moved
// from.
void addAll(AppMap& apps, std::vector<AppRegInfo> list) {
  for (auto& info : list) {
    std::string key = platform::toLowerText(info.Name);
    apps.insert_or_assign(std::move(key), std::move(info));
  }
}

}  // namespace

bool isSystemApp(std::string_view name) {
  std::string lower = platform::toLowerText(name);
  for (const char* text : kSystemAppTexts) {
    if (containsText(lower, text)) return true;
  }
  return false;
}

bool isIgnoredProgramDir(std::string_view name) {
  if (builtinCatalogue().isWindowsProgramFolder(name)) return true;
  std::string lower = platform::toLowerText(name);
  for (const char* ignored : kIgnoredProgramDirs) {
    if (lower == ignored) return true;
  }
  return false;
}

// Moves a path from the drive letter it had on its own system to the scanned root. With root
// "D:\", "C:\Program Files\Foo" becomes "D:\Program Files\Foo" if that folder exists; otherwise
// the cleaned original is taken if it exists.
std::string fixInstallLocationForSysRoot(const platform::FileSystem& files, std::string_view root,
                                         std::string_view path) {
  if (path.empty()) return {};
  std::string cleanRoot = platform::cleanPath(root);
  std::string cleaned = platform::cleanPath(path);
  // A path that already begins with the root is not moved, since that would put the root's folders
  // in twice.
  if (platform::toLowerText(cleaned).rfind(platform::toLowerText(cleanRoot), 0) != 0) {
    std::string_view rest = cleaned;
    // Drops "C:\" so that the rest can be joined below the root; a second drive in the middle
    // would make the path useless.
    if (rest.size() >= 3 && rest[1] == ':' && rest[2] == '\\') rest.remove_prefix(3);
    std::string moved = platform::joinPath(root, rest);
    if (isFolder(files, moved)) return moved;
  }
  if (isFolder(files, cleaned)) return cleaned;
  // The text comes back unchanged when no folder was found, so a result is no proof that the
  // folder exists.
  return std::string(path);
}

std::string cleanInstallPathSysRoot(const platform::FileSystem& files, std::string_view root,
                                    std::string_view installLocation, std::string_view displayIcon,
                                    std::string_view uninstallString) {
  // The hints are tried from the most direct to the least: the stated location, the icon's folder,
  // then the uninstaller's folder. The first that leads to an existing folder wins.
  if (std::string found = accept(files, root, tidy(installLocation)); !found.empty()) return found;

  std::string_view icon = tidy(displayIcon);
  if (!icon.empty()) {
    // An icon value may carry an index: "C:\App\app.exe,0" is cut at the comma and gives "C:\App".
    // Without a comma the whole text is used.
    std::string folder = platform::directoryPart(icon.substr(0, icon.find(',')));
    if (!folder.empty()) {
      if (std::string found = accept(files, root, folder); !found.empty()) return found;
    }
  }

  std::string_view uninstall = tidy(uninstallString);
  size_t exe = findExeSuffix(uninstall);
  if (exe != std::string_view::npos) {
    std::string_view program = tidy(uninstall.substr(0, exe + 4));
    std::string folder = platform::directoryPart(program);
    std::string lowerFolder = platform::toLowerText(folder);
    // An uninstaller run from the system folders, such as msiexec, says nothing about where the
    // program lives and would make a Windows folder its install folder.
    if (!folder.empty() && !containsText(lowerFolder, "system32") && !containsText(lowerFolder, "syswow64")) {
      if (std::string found = accept(files, root, folder); !found.empty()) return found;
    }
  }
  return {};
}

std::vector<AppRegInfo> getAppsWithInstallLocations(const platform::Platform& platform) {
  AppMap apps;
  const auto& files = *platform.files;
  auto installFolder = [&](std::string_view location, std::string_view icon, std::string_view uninstall) {
    // The empty root switches off the moving of paths, since on the running system they are valid
    // as written.
    return cleanInstallPathSysRoot(files, "", location, icon, uninstall);
  };
  // The machine's entries are read first and so win over the user's for the same name, unless only
  // the user's entry has a folder.
  for (auto hive : {platform::RegistryHive::LocalMachine, platform::RegistryHive::CurrentUser}) {
    for (const char* key : kUninstallKeys) readUninstallKey(*platform.registry, hive, key, apps, installFolder);
  }
  std::vector<AppRegInfo> list;
  for (auto& [key, info] : apps) list.push_back(std::move(info));
  return list;
}

std::vector<AppRegInfo> getAppsFromSoftwareHive(const platform::Platform& platform, std::string_view root,
                                                std::string_view hiveFile) {
  HiveMount mount(*platform.registryTool, kSoftwareMountName);
  if (!mount.mount(hiveFile)) return {};
  AppMap apps;
  const auto& files = *platform.files;
  auto installFolder = [&](std::string_view location, std::string_view icon, std::string_view uninstall) {
    return fixInstallLocationForSysRoot(files, root, cleanInstallPathSysRoot(files, root, location, icon, uninstall));
  };
  for (const char* key : kMountedUninstallKeys) {
    readUninstallKey(*platform.registry, platform::RegistryHive::Users, std::string(kSoftwareMountName) + "\\" + key,
                     apps, installFolder);
  }
  std::vector<AppRegInfo> list;
  for (auto& [key, info] : apps) list.push_back(std::move(info));
  return list;
}

std::vector<AppRegInfo> getInstalledApps(const platform::Platform& platform, std::string_view root,
                                         std::string_view profile, bool live) {
  AppMap apps;
  const auto& files = *platform.files;
  if (live) {
    addAll(apps, getAppsWithInstallLocations(platform));
  } else {
    std::string hive = platform::joinPath(root, "Windows\\System32\\config\\SOFTWARE");
    if (files.status(hive)) addAll(apps, getAppsFromSoftwareHive(platform, root, hive));
  }
  for (const std::string& folder : {platform::joinPath(root, "Program Files"),
                                    platform::joinPath(root, "Program Files (x86)"),
                                    platform::joinPath(profile, "AppData\\Local\\Programs")}) {
    auto entries = files.listDirectory(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (entry.type != platform::EntryType::Directory || isIgnoredProgramDir(entry.name)) continue;
      std::string key = platform::toLowerText(entry.name);
      // An uninstall entry that named no folder does not hide the folder of its name.
      if (auto known = apps.find(key); known != apps.end()) {
        if (known->second.InstallLocation.empty()) known->second.InstallLocation = platform::joinPath(folder, entry.name);
        continue;
      }
      AppRegInfo info;
      info.Name = entry.name;
      info.NormalizedName = normalizeAppName(entry.name);
      info.InstallLocation = platform::joinPath(folder, entry.name);
      apps.emplace(std::move(key), std::move(info));
    }
  }
  std::vector<AppRegInfo> list;
  for (auto& [key, info] : apps) list.push_back(std::move(info));
  return list;
}

}  // namespace ferrywise::scanner
