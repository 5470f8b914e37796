#include "scanner/deep_scan.h"

#include <algorithm>
#include <set>

#include "platform/caching_file_system.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"
#include "scanner/browsers.h"
#include "scanner/directory_tree.h"
#include "scanner/format_size.h"
#include "scanner/installed_apps.h"
#include "scanner/mail_messengers.h"
#include "scanner/settings_groups.h"
#include "scanner/sources.h"
#include "scanner/scan_nodes.h"

namespace ferrywise::scanner {
namespace {

constexpr const char* kUserFolders[] = {"Desktop", "Documents", "Downloads", "Pictures", "Videos", "Music", "Favorites"};
constexpr const char* kSkippedProfiles[] = {"public", "default", "default user", "all users", "desktop.ini"};
constexpr const char* kOneCNames[] = {"1с:предприятие", "1c:enterprise", "1c", "1cv7", "1cv8"};

std::string withTrailingSeparator(std::string_view path) {
  std::string text(path);
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

// True when `path` is `folder` or lies below it; both cleaned, compared as Windows compares paths.
bool liesInside(std::string_view path, std::string_view folder) {
  std::string lowerPath = platform::toLowerText(path);
  std::string lowerFolder = platform::toLowerText(folder);
  if (lowerFolder.empty() || lowerPath.compare(0, lowerFolder.size(), lowerFolder) != 0) return false;
  return lowerPath.size() == lowerFolder.size() || lowerPath[lowerFolder.size()] == '\\' ||
         lowerFolder.back() == '\\';
}

bool belongsTo1C(std::string_view name) {
  std::string lower = platform::toLowerText(name);
  for (const char* text : kOneCNames) {
    if (containsText(lower, text)) return true;
  }
  return false;
}

class ProfileScan {
 public:
  ProfileScan(const platform::Platform& platform, std::string_view root, std::string_view profile, bool live,
              const ProgressCallback& progress)
      : platform_(platform), files_(*platform.files), root_(root), profile_(profile), live_(live), progress_(progress) {}

  void run(UserProfile& result) {
    hasHive_ = live_ || files_.status(platform::joinPath(profile_, "NTUSER.DAT")).ok();
    result.HasHive = hasHive_;
    items_ = &result.Items;

    addUserFolders();
    step("Поиск конфигураций окружения разработчика (dot-файлы)...");
    addGroup(findDevEnvironmentItems(files_, profile_));
    step("Поиск почтовых клиентов и баз писем (Outlook, Thunderbird)...");
    addGroup(findEmailClients(files_, profile_, root_, live_, hasHive_));
    step("Поиск мессенджеров (Telegram, WhatsApp, Discord, Viber, Max)...");
    addGroup(findMessengers(files_, profile_));
    step("Поиск игровых платформ (Steam, Epic Games, My Games)...");
    addGroup(findGamingPlatforms(files_, profile_, root_));
    step("Сканирование системных настроек Windows (Hosts, VPN, КриптоПро, Темы)...");
    addGroup(findSystemSettings(files_, profile_, root_, hasHive_));
    addBrowsers();
    addPrograms();
    step("Сканирование корня диска на наличие несистемных папок...");
    addGroup(findRootCustomFolders(files_, root_));
  }

 private:
  void step(const std::string& text) const {
    if (progress_) progress_(text);
  }

  void addGroup(TreeItem group) {
    if (!group.Children.empty()) items_->push_back(std::move(group));
  }

  void addUserFolders() {
    for (const char* name : kUserFolders) {
      step(formatText("Анализ пользовательской папки: %s...", {name}));
      std::string path = platform::joinPath(profile_, name);
      if (!isFolder(files_, path)) continue;
      TreeItem tree = buildDirectoryTreeSafe(files_, profile_, path, name, "folder", 0, false);
      if (tree.Size > 0) items_->push_back(std::move(tree));
    }
  }

  TreeItem installTree(const std::string& location, const std::string& label) const {
    return buildDirectoryTreeSafe(files_, platform::parentPath(location), location, label, "program", 0, true);
  }

  void finish(TreeItem& item, int64_t size) const {
    item.Size = size;
    item.FormattedSize = formatSize(size);
  }

  void addBrowsers() {
    step("Поиск браузеров...");
    for (const auto& browser :
         getBrowsersForSystem(files_, *platform_.registry, root_, profile_, live_)) {
      std::string lower = platform::toLowerText(browser.Name);
      if (containsText(lower, "internet explorer") || containsText(lower, "iexplore")) continue;
      step(formatText("Анализ браузера: %s...", {browser.Name}));
      TreeItem item = itemFor("browser_", "Браузер: ", "browser", browser.Name);
      int64_t size = 0;
      if (!browser.InstallLocation.empty() && isFolder(files_, browser.InstallLocation)) {
        TreeItem tree = installTree(browser.InstallLocation,
                                    formatText("Файлы установки (%s)", {browser.InstallLocation}));
        size += tree.Size;
        item.Children.push_back(std::move(tree));
      }
      for (auto& tree : findExactBrowserProfiles(files_, profile_, browser.Name)) {
        size += tree.Size;
        item.Children.push_back(std::move(tree));
      }
      if (hasHive_) item.Children.push_back(registryItemFor(browser.Name));
      if (size > 0 && !item.Children.empty()) {
        finish(item, size);
        items_->push_back(std::move(item));
      }
    }
  }

  void addPrograms() {
    step("Сканирование остальных установленных программ...");
    TreeItem oneC = itemFor("app_1c_group", "1С:Предприятие (Все версии)", "program_1c", "");
    std::set<std::string> taken;
    for (const auto& program : getInstalledApps(platform_, root_, profile_, live_)) {
      if (taken.count(program.NormalizedName) || isBrowserName(program.Name)) continue;
      auto appData = findMatchingAppDataDirsStrict(files_, profile_, program.Name, program.NormalizedName);
      bool hasInstall = !program.InstallLocation.empty() && isFolder(files_, program.InstallLocation);
      if (!hasInstall && appData.empty()) continue;

      step(formatText("Анализ программы: %s...", {program.Name}));
      TreeItem item = itemFor("app_", "Приложение: ", "program", program.Name);
      int64_t size = 0;
      std::string installFolder;
      if (hasInstall) {
        installFolder = platform::cleanPath(program.InstallLocation);
        bool inAppData = containsText(platform::toLowerText(program.InstallLocation), "appdata");
        TreeItem tree = installTree(
            program.InstallLocation,
            formatText("%s (%s)", {inAppData ? "Файлы установки и данные" : "Файлы установки", program.InstallLocation}));
        size += tree.Size;
        item.Children.push_back(std::move(tree));
      }
      for (auto& tree : appData) {
        // The install tree already holds a data folder that lies inside it.
        if (hasInstall && liesInside(platform::joinPath(profile_, tree.RelPath), installFolder)) continue;
        size += tree.Size;
        item.Children.push_back(std::move(tree));
      }
      if (hasHive_) item.Children.push_back(registryItemFor(program.Name));
      if (size <= 0 || item.Children.empty()) continue;

      finish(item, size);
      taken.insert(program.NormalizedName);
      if (belongsTo1C(program.Name)) {
        oneC.Size += size;
        oneC.Children.push_back(std::move(item));
      } else {
        items_->push_back(std::move(item));
      }
    }
    for (auto& tree : findExactAppDataDirs(files_, profile_, {"1C", "1cv8c", "1cv8"})) {
      oneC.Size += tree.Size;
      oneC.Children.push_back(std::move(tree));
    }
    if (!oneC.Children.empty()) {
      oneC.FormattedSize = formatSize(oneC.Size);
      items_->push_back(std::move(oneC));
    }
  }

  static TreeItem itemFor(std::string_view idPrefix, std::string_view namePrefix, std::string category,
                          std::string_view name) {
    TreeItem item;
    item.ID = std::string(idPrefix) + std::string(name);
    item.Name = std::string(namePrefix) + std::string(name);
    item.Category = std::move(category);
    item.IsSelected = true;
    return item;
  }

  static TreeItem registryItemFor(const std::string& name) {
    return makeRegistryItem("reg_" + name, "Настройки реестра (HKCU\\Software\\" + name + ")", "Software\\" + name);
  }

  const platform::Platform& platform_;
  const platform::FileSystem& files_;
  const std::string root_;
  const std::string profile_;
  const bool live_;
  const ProgressCallback& progress_;
  bool hasHive_ = false;
  std::vector<TreeItem>* items_ = nullptr;
};

// The same platform, with a file system that reads each folder once for the whole scan.
platform::Platform withScanCache(const platform::Platform& platform) {
  platform::Platform cached = platform;
  cached.files = std::make_shared<platform::CachingFileSystem>(platform.files);
  return cached;
}

}  // namespace

UserProfile scanFullSystemDeepFuzzy(const platform::Platform& platform, std::string_view root,
                                    std::string_view profile, std::string_view username, bool live,
                                    const ProgressCallback& progress) {
  UserProfile result;
  result.Username = std::string(username);
  result.Path = std::string(profile);
  result.IsLive = live;
  ProfileScan(platform, root, profile, live, progress).run(result);
  return result;
}

Result<TargetSystem> ScanCurrentSystem(const platform::Platform& platform, const ProgressCallback& progress) {
  std::string home = platform.environment->userProfile();
  if (home.empty()) return Error("не удалось определить папку пользователя: переменная USERPROFILE не задана");
  std::string drive = platform.environment->systemDrive();
  std::string root = withTrailingSeparator(drive.empty() ? std::string("C:\\") : drive);

  auto cached = withScanCache(platform);
  TargetSystem system;
  system.RootPath = root;
  system.Profiles.push_back(scanFullSystemDeepFuzzy(cached, root, home, platform::baseName(home), true, progress));
  return system;
}

Result<TargetSystem> ScanTargetSystem(const platform::Platform& platform, std::string_view rootPath,
                                      const ProgressCallback& progress) {
  auto source = resolveScanSource(*platform.files, rootPath);
  if (!source) return source.error();
  const std::string& root = source->root;
  auto cached = withScanCache(platform);

  TargetSystem system;
  system.RootPath = root;
  if (!source->profile.empty()) {
    UserProfile profile = scanFullSystemDeepFuzzy(cached, root, source->profile, platform::baseName(source->profile),
                                                  false, progress);
    // A profile kept on its own is its own root: its folders are offered as the profile's, not again as root folders.
    if (!source->rootIsInstallation) {
      std::erase_if(profile.Items, [](const TreeItem& item) { return item.ID == "root_custom_folders"; });
    }
    system.Profiles.push_back(std::move(profile));
    return system;
  }

  const std::string users = platform::joinPath(root, "Users");
  auto entries = cached.files->listDirectory(users);
  if (!entries) return Error::wrap("ошибка чтения %s: %w", {users}, entries.error());
  for (const auto& entry : *entries) {
    if (entry.type != platform::EntryType::Directory) continue;
    std::string lower = platform::toLowerText(entry.name);
    if (std::find(std::begin(kSkippedProfiles), std::end(kSkippedProfiles), lower) != std::end(kSkippedProfiles)) {
      continue;
    }
    std::string profile = platform::joinPath(users, entry.name);
    system.Profiles.push_back(scanFullSystemDeepFuzzy(cached, root, profile, entry.name, false, progress));
  }
  if (system.Profiles.empty()) {
    return Error(formatText("В папке %s нет ни одного профиля пользователя", {users}), ErrorKind::NotFound);
  }
  return system;
}

}  // namespace ferrywise::scanner
