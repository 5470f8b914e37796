/*
 * Builds the tree of items offered for each user profile of the running system or of another
 * installation. The two entry points find the root and the profiles, put one folder cache under
 * all of them, and call scanFullSystemDeepFuzzy for each profile. That runs a ProfileScan, whose
 * run() sets the order: hive, known folders and context first, then the user's folders, then the
 * collected programs, then the groups. Collecting programs lists nothing itself; it leaves install
 * folders in the context and rows in the scan for later steps. Much of the code keeps one folder
 * from being offered under two items.
 */
#include "scanner/deep_scan.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/caching_file_system.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "scanner/app_names.h"
#include "scanner/browsers.h"
#include "scanner/directory_tree.h"
#include "scanner/format_size.h"
#include "scanner/installed_apps.h"
#include "scanner/known_folders.h"
#include "scanner/profile_hive.h"
#include "scanner/scan_context.h"
#include "scanner/mail_messengers.h"
#include "scanner/settings_groups.h"
#include "scanner/sources.h"
#include "scanner/scan_nodes.h"

namespace ferrywise::scanner {
namespace {

// Held against lower-cased folder names, so each must be written in lower case here.
constexpr const char* kSkippedProfiles[] = {"public", "default", "default user", "all users", "desktop.ini"};
// Looked for anywhere in a lower-cased name, so the short "1c" also matches a name that holds
// "1cv8".
constexpr const char* kOneCNames[] = {"1с:предприятие", "1c:enterprise", "1c", "1cv7", "1cv8"};

std::string withTrailingSeparator(std::string_view path) {
  std::string text(path);
  // "D:" must become "D:\": without the separator Windows takes it for the current folder of that
  // drive, not for its root.
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

// True when `path` is `folder` or lies below it; both cleaned, compared as Windows compares paths.
bool liesInside(std::string_view path, std::string_view folder) {
  std::string lowerPath = platform::toLowerText(path);
  std::string lowerFolder = platform::toLowerText(folder);
  if (lowerFolder.empty() || lowerPath.compare(0, lowerFolder.size(), lowerFolder) != 0) return false;
  // The prefix must end on an element boundary: "C:\App" holds "C:\App\Data" but not "C:\AppData".
  // A folder such as "C:\" brings its own separator. The index is in range, because a shorter path
  // has already failed the comparison.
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

// An installed program as one row: display-name variants and their folders merged.
struct ProgramRow {
  std::string name;
  std::vector<std::string> names;    // every display name merged into the row
  std::vector<std::string> folders;  // existing install folders
};

// A folder as a key that a path below it begins with: compared as Windows compares paths, on an element
// boundary. Many folders are held against many others, so each is made a key once.
std::string folderKey(std::string_view path) { return platform::windowsPathKey(path) + '\\'; }

// Both arguments must be folderKey()s. Their closing separator makes the prefix test exact, and
// equal folders count as one within the other.
bool keyWithin(const std::string& baseKey, const std::string& pathKey) { return pathKey.starts_with(baseKey); }

// Keeps the first spelling of a folder, so that one install is not walked and counted twice under
// two spellings.
void addFolder(std::vector<std::string>& folders, const std::string& folder) {
  for (const auto& known : folders) {
    if (platform::samePath(known, folder)) return;
  }
  folders.push_back(folder);
}

// One scan of one profile. run() sets items_ and context_, on which the other steps rely, so
// nothing else may be called before it, and an object serves a single run.
class ProfileScan {
 public:
  ProfileScan(const platform::Platform& platform, std::string_view root, std::string_view profile, bool live,
              const ProgressCallback& progress)
      : platform_(platform), files_(*platform.files), root_(root), profile_(profile), live_(live), progress_(progress) {}

  void run(UserProfile& result) {
    // A live profile counts as having a hive without a look at the file. HasHive tells that the
    // hive is there, not that opening it succeeded.
    hasHive_ = live_ || files_.status(platform::joinPath(profile_, "NTUSER.DAT")).ok();
    result.HasHive = hasHive_;
    items_ = &result.Items;
    if (hasHive_) hive_ = ProfileHive::open(platform_, profile_, live_);
    knownFolders_ = knownFolderLocations(hive_.get(), files_, profile_, root_);
    std::vector<std::string> claimed;
    for (const auto& known : knownFolders_) {
      // Only folders moved out of their usual place are handed on as claimed; one still in place
      // is kept out of the other profile folders by its name, in offeredElsewhere().
      if (!platform::samePath(known.path, platform::joinPath(profile_, known.name))) claimed.push_back(known.path);
    }
    context_ = std::make_unique<ScanContext>(files_, profile_, root_, hive_.get(), live_, std::move(claimed));

    addUserFolders();
    // Programs are listed before the groups so that a developer program finds its install folder there.
    collectPrograms();
    step("Поиск конфигураций окружения разработчика (dot-файлы)...");
    addGroup(findDevEnvironmentItems(*context_));
    step("Поиск почтовых клиентов и баз писем (Outlook, Thunderbird)...");
    addGroup(findEmailClients(*context_));
    step("Поиск мессенджеров (Telegram, WhatsApp, Discord, Viber, Max)...");
    addGroup(findMessengers(*context_));
    step("Поиск игровых платформ (Steam, Epic Games, My Games)...");
    addGroup(findGamingPlatforms(*context_));
    step("Сканирование системных настроек Windows (Hosts, VPN, КриптоПро, Темы)...");
    addGroup(findSystemSettings(*context_));
    addBrowsers();
    addPrograms();
    step("Поиск других папок профиля...");
    addGroup(findOtherProfileFolders());
    addGroup(findPublicFolders());
    step("Сканирование корня диска на наличие несистемных папок...");
    addGroup(findRootCustomFolders(files_, root_, &context_->leaveOut));
  }

 private:
  void step(const std::string& text) const {
    if (progress_) progress_(text);
  }

  // Judged by its children, not by its size, so a group whose items hold no bytes is still listed.
  void addGroup(TreeItem group) {
    if (!group.Children.empty()) items_->push_back(std::move(group));
  }

  // Each known folder where it really is: in its usual place as its relative path, moved elsewhere (another
  // drive, OneDrive) as the absolute path of the folder it is now.
  void addUserFolders() {
    for (const auto& known : knownFolders_) {
      step(formatText("Анализ пользовательской папки: %s...", {known.name}));
      if (!isFolder(files_, known.path)) continue;
      bool inPlace = platform::samePath(known.path, platform::joinPath(profile_, known.name));
      TreeItem tree = inPlace ? buildDirectoryTreeSafe(files_, profile_, known.path, known.name, "folder", 0, false,
                                                       &context_->leaveOut)
                              : context_->absoluteTree(known.path, known.name, "folder");
      // An empty known folder is not offered.
      if (tree.Size > 0) items_->push_back(std::move(tree));
    }
  }

  // Sorts each installed program to where it will be listed. Browsers are left to addBrowsers(),
  // catalogue programs and developer tools become install folders in the context, games are left
  // to their group, and the rest become rows for addPrograms(). Some entries are dropped on the
  // way because of their folder.
  void collectPrograms() {
    const auto& catalogue = context_->catalogue;
    std::vector<AppRegInfo> apps = getInstalledApps(platform_, root_, profile_, live_);
    // The running user's entries are read with the machine's; an old profile's come from its own hive.
    if (hive_ && !live_) {
      std::set<std::string> known;
      // Seeded with the names already listed, so a program found in both places keeps its first
      // entry, and a name repeated in the hive is added once.
      for (const auto& app : apps) known.insert(platform::toLowerText(app.Name));
      for (auto& app : getAppsFromProfileHive(platform_, *hive_, root_)) {
        if (known.insert(platform::toLowerText(app.Name)).second) apps.push_back(std::move(app));
      }
    }
    std::vector<std::string> browserFolders;
    for (const auto& browser : getBrowsersForSystem(files_, *platform_.registry, root_, profile_, live_)) {
      if (!browser.InstallLocation.empty()) browserFolders.push_back(platform::cleanPath(browser.InstallLocation));
    }
    // Every install folder a program or browser names; a folder that holds another's is its vendor's folder.
    std::vector<std::string> allKeys, browserKeys;
    for (const auto& folder : browserFolders) browserKeys.push_back(folderKey(folder));
    allKeys = browserKeys;
    for (const auto& app : apps) {
      if (!app.InstallLocation.empty()) allKeys.push_back(folderKey(app.InstallLocation));
    }
    // Goes first, so an uninstall entry that names a folder the catalogue has already found adds
    // nothing to it.
    collectCatalogueInstalls();
    std::map<std::string, size_t> rowByKey;
    for (const auto& app : apps) {
      if (isBrowserName(app.Name)) continue;
      std::string folder;
      // A missing or vanished folder leaves `folder` empty; the program stays, as it may still be
      // recognised by name or have data in the profile.
      if (!app.InstallLocation.empty() && isFolder(files_, app.InstallLocation)) {
        folder = platform::cleanPath(app.InstallLocation);
      }
      if (!folder.empty()) {
        // This drops the program itself, not just its folder.
        if (catalogue.isWindowsProgramFolder(platform::baseName(folder))) continue;
        std::string key = folderKey(folder);
        bool holdsAnother = false;
        bool browserInside = false;
        for (const auto& other : allKeys) {
          // The list holds this program's own key too, and two programs may share a folder;
          // neither makes it a vendor's folder.
          if (other != key && keyWithin(key, other)) holdsAnother = true;
        }
        for (const auto& other : browserKeys) {
          // Tested both ways round: a program installed inside a browser's folder, and a folder
          // that has a browser below it. Either way the two trees would share files, so the
          // program gets no row.
          if (keyWithin(other, key) || keyWithin(key, other)) browserInside = true;
        }
        if (browserInside) continue;
        // With "Foo" in "C:\Foo" and another program in "C:\Foo\Bar", "Foo" is dropped as the
        // vendor's folder. A "Foo Suite" in the same "C:\Foo" stays, since its name differs from
        // the folder's.
        if (holdsAnother && platform::samePath(platform::baseName(folder), app.Name)) continue;
      }
      const CatalogueEntry* entry = catalogue.recognise(app.Name);
      // The display name decides first; the folder's name is asked only when that one is unknown.
      if (!entry && !folder.empty()) entry = catalogue.recogniseFolder(platform::baseName(folder));
      if (entry && entry->group == "browser") continue;
      if (entry && (entry->group == "program" || entry->group == "developer")) {
        // A folder within the entry's data is already carried by the data tree, so it is not added
        // as an install. The entry still counts as installed.
        if (!folder.empty() && !insideEntryData(*entry, folder)) addFolder(context_->installs[entry->id], folder);
        entryPrograms_.insert(entry->id);
        continue;
      }
      if (entry && entry->group == "game") continue;  // its data holds its folder
      // Any other program, or one whose data the groups carry: a row of its own, variants merged.
      std::string key = entry ? "catalogue:" + entry->id : productKey(app.Name);
      // rows_.size() is the index the new row is about to get; a known key returns the index of
      // its row. Indexes are stored rather than pointers because rows_ moves its elements as it
      // grows.
      auto [it, fresh] = rowByKey.emplace(key, rows_.size());
      if (fresh) rows_.push_back({entry ? entry->name : app.Name, {}, {}});
      ProgramRow& row = rows_[it->second];
      row.names.push_back(app.Name);
      // Named after the product: a plain name ("7-Zip") over one with its version ("7-Zip 23.01 (x64)").
      auto plain = [](const std::string& name) { return normalizeAppName(name) == productKey(name); };
      // Only a name with extras gives way, and only to a plain one, so the first plain name stays.
      // A catalogue row keeps the entry's own name.
      if (!entry && !plain(row.name) && plain(app.Name)) row.name = app.Name;
      if (!folder.empty()) addFolder(row.folders, folder);
    }
  }

  // A program the catalogue knows by where it installs itself, whatever the uninstall entries say (a per-user
  // install writes its entry into the user's own hive, which the machine's program list never shows).
  void collectCatalogueInstalls() {
    for (const auto& entry : context_->catalogue.entries) {
      if (entry.group != "program" && entry.group != "developer") continue;
      for (const auto& place : entry.install) {
        if (place.path.find('*') != std::string::npos) continue;
        std::string folder = context_->pathOf(place);
        // As with uninstall entries, a folder within the entry's data is left to the data tree.
        // Here, though, such an entry is not marked as installed.
        if (!isFolder(files_, folder) || insideEntryData(entry, folder)) continue;
        addFolder(context_->installs[entry.id], platform::cleanPath(folder));
        entryPrograms_.insert(entry.id);
      }
    }
  }

  // True when the folder is one of the entry's data folders or lies below one. The other
  // direction, data kept below the install folder, is not tested here.
  bool insideEntryData(const CatalogueEntry& entry, const std::string& folder) const {
    std::string key = folderKey(folder);
    for (const auto& data : entry.data) {
      if (keyWithin(folderKey(context_->pathOf(data.place)), key)) return true;
    }
    return false;
  }

  void addBrowsers() {
    step("Поиск браузеров...");
    for (const auto& browser : getBrowsersForSystem(files_, *platform_.registry, root_, profile_, live_)) {
      std::string lower = platform::toLowerText(browser.Name);
      if (containsText(lower, "internet explorer") || containsText(lower, "iexplore")) continue;
      step(formatText("Анализ браузера: %s...", {browser.Name}));
      TreeItem item = itemFor("browser_", "Браузер: ", "browser", browser.Name);
      int64_t size = 0;
      if (!browser.InstallLocation.empty() && isFolder(files_, browser.InstallLocation)) {
        TreeItem tree = context_->absoluteTree(browser.InstallLocation,
                                               formatText("Файлы установки (%s)", {browser.InstallLocation}), "program");
        size += tree.Size;
        item.Children.push_back(std::move(tree));
      }
      for (auto& tree : findExactBrowserProfiles(*context_, browser.Name)) {
        size += tree.Size;
        item.Children.push_back(std::move(tree));
      }
      // The catalogue's keys must come before appendNamedKey(), which does nothing once the item
      // has a registry child.
      if (const CatalogueEntry* entry = browserEntry(context_->catalogue, browser.Name)) {
        context_->appendRegistry(*entry, item);
        item.Note = entry->note;
      }
      appendNamedKey(item, browser.Name, {browser.Name});
      // Registry children add nothing to `size`, so a browser that left only a key behind is not
      // listed.
      if (size > 0 && !item.Children.empty()) {
        finish(item, size);
        items_->push_back(std::move(item));
      }
    }
  }

  // The key named after the program (Software\<name>) when the hive holds one under any of `names`, unless
  // the item has a key already.
  void appendNamedKey(TreeItem& item, const std::string& label, const std::vector<std::string>& names) const {
    for (const auto& child : item.Children) {
      if (child.Category == "registry") return;
    }
    for (const auto& name : names) {
      // A name with a separator would reach a deeper key than the one named after the program.
      if (name.empty() || name.find('\\') != std::string::npos) continue;
      // The first name with a key wins. The ID is made from the label, so it stays the same
      // whichever name matched.
      if (auto key = context_->registryItem("reg_" + label, "Настройки реестра (HKCU\\Software\\" + name + ")",
                                            "Software\\" + name)) {
        item.Children.push_back(std::move(*key));
        return;
      }
    }
  }

  // Hands a finished item to the list, or to the 1C group when the name belongs there. The group's
  // size grows with it, but its size text is written only at the end of addPrograms().
  void place(TreeItem item, const std::string& name, TreeItem& oneC) {
    if (belongsTo1C(name)) {
      oneC.Size += item.Size;
      oneC.Children.push_back(std::move(item));
    } else {
      items_->push_back(std::move(item));
    }
  }

  // Lists the catalogue's programs first, then the rows left by collectPrograms(), then the loose
  // 1C data folders. The 1C group collects from all three and so goes into the list last.
  void addPrograms() {
    step("Сканирование остальных установленных программ...");
    TreeItem oneC = itemFor("app_1c_group", "1С:Предприятие (Все версии)", "program_1c", "");
    // The programs the catalogue knows: installed, or leaving data or keys behind.
    for (const auto& entry : context_->catalogue.entries) {
      if (entry.group != "program") continue;
      if (entryPrograms_.count(entry.id)) step(formatText("Анализ программы: %s...", {entry.name}));
      TreeItem item = context_->entryItem(entry, "app_" + entry.name, "Приложение: " + entry.name, "program");
      // An item needs a child and one more reason: bytes, a registry key, or a program known to be
      // installed. An empty data folder left by a removed program is dropped, while a key with 0
      // bytes is kept.
      if (item.Children.empty() || (item.Size <= 0 && !hasKeyChild(item) && !entryPrograms_.count(entry.id))) continue;
      place(std::move(item), entry.name, oneC);
    }
    for (const auto& row : rows_) {
      std::string normalized = normalizeAppName(row.name);
      auto appData = findMatchingAppDataDirsStrict(files_, profile_, row.name, normalized);
      // A program with neither a folder nor data is passed over before its registry key is looked
      // for, so a key alone does not list it.
      if (row.folders.empty() && appData.empty()) continue;
      step(formatText("Анализ программы: %s...", {row.name}));
      TreeItem item = itemFor("app_", "Приложение: ", "program", row.name);
      int64_t size = context_->appendInstalls(row.folders, item);
      for (auto& tree : appData) {
        // The install tree already holds a data folder that lies inside it.
        std::string path = platform::joinPath(profile_, tree.RelPath);
        bool inside = false;
        for (const auto& folder : row.folders) inside = inside || liesInside(path, folder);
        // The name test leaves out a folder the catalogue recognises wherever it lies; the path
        // test leaves out one with an unknown name below an entry's data folder.
        if (inside || context_->catalogue.recogniseFolder(platform::baseName(path)) || inCatalogueData(path)) continue;
        size += tree.Size;
        item.Children.push_back(std::move(tree));
      }
      std::vector<std::string> names = row.names;
      // Folder names follow the display names because appendNamedKey() takes the first that has a
      // key. They help where the display name carries a version and the key does not.
      for (const auto& folder : row.folders) names.push_back(platform::baseName(folder));
      appendNamedKey(item, row.name, names);
      if (size <= 0 || item.Children.empty()) continue;
      finish(item, size);
      place(std::move(item), row.name, oneC);
    }
    for (auto& tree : findExactAppDataDirs(files_, profile_, {"1C", "1cv8c", "1cv8"})) {
      oneC.Size += tree.Size;
      oneC.Children.push_back(std::move(tree));
    }
    if (!oneC.Children.empty()) {
      // Written only now, since place() and the loop above change the size without its text.
      oneC.FormattedSize = formatSize(oneC.Size);
      items_->push_back(std::move(oneC));
    }
  }

  // A folder that belongs to a program the catalogue knows, offered with that program.
  bool inCatalogueData(const std::string& path) {
    // Filled at the first question and kept for the scan, as every row's data folders are held
    // against it.
    if (catalogueDataKeys_.empty()) {
      for (const auto& entry : context_->catalogue.entries) {
        for (const auto& data : entry.data) {
          // A place with a wildcard is no literal path, so its key could not serve as a prefix.
          if (data.place.path.find('*') == std::string::npos) {
            catalogueDataKeys_.push_back(folderKey(context_->pathOf(data.place)));
          }
        }
      }
    }
    std::string key = folderKey(path);
    return std::any_of(catalogueDataKeys_.begin(), catalogueDataKeys_.end(),
                       [&](const std::string& data) { return keyWithin(data, key); });
  }

  static bool hasKeyChild(const TreeItem& item) {
    for (const auto& child : item.Children) {
      if (child.Category == "registry") return true;
    }
    return false;
  }

  // Top-level folders of the profile that no other group offers: OneDrive, Contacts, Links, source, the
  // user's own folders.
  TreeItem findOtherProfileFolders() const {
    TreeItem group = makeNode("group_profile_other", "Другие папки профиля", "folder");
    auto entries = files_.listDirectory(profile_);
    // An unreadable profile folder gives an empty group, which addGroup() drops, so the scan goes
    // on.
    if (!entries) return group;
    const auto& catalogue = context_->catalogue;
    int64_t total = 0;
    for (const auto& entry : *entries) {
      if (entry.type != platform::EntryType::Directory || entry.name.starts_with('.')) continue;
      if (catalogue.isProfileSystemFolder(entry.name) || IsBrowserCacheFolder(entry.name)) continue;
      std::string path = platform::joinPath(profile_, entry.name);
      if (offeredElsewhere(entry.name) || context_->leaveOut.folder(path, entry.name)) continue;
      TreeItem tree = buildDirectoryTreeSafe(files_, profile_, path, entry.name, "folder", 0, false,
                                             &context_->leaveOut);
      if (!holdsData(tree)) continue;
      total += tree.Size;
      group.Children.push_back(std::move(tree));
    }
    if (!group.Children.empty()) setSize(group, total);
    return group;
  }

  // A top-level folder that a known folder or another group's catalogue place starts with.
  bool offeredElsewhere(std::string_view name) const {
    for (const auto& known : knownFolders_) {
      if (platform::samePath(known.name, name)) return true;
    }
    for (const auto& entry : context_->catalogue.entries) {
      // Entries of the "profile" group do not count as another group's, so their folders may still
      // be listed here.
      if (entry.group == "profile") continue;
      for (const auto& data : entry.data) {
        // A place below the root says nothing of the profile, even when its first element has the
        // name of a profile folder.
        if (data.place.inRoot) continue;
        // "AppData\Roaming\X" has its first separator at 7, which gives "AppData", so a profile
        // folder of that name is passed over as a whole. A path without a separator is taken
        // entire.
        std::string_view first = std::string_view(data.place.path).substr(0, data.place.path.find('\\'));
        if (platform::samePath(first, name)) return true;
      }
    }
    return false;
  }

  // The folders every user of the old installation shared: Users\Public, landing in this system's.
  TreeItem findPublicFolders() const {
    std::string publicFolder = platform::joinPath(root_, "Users\\Public");
    TreeItem group = makeNode("group_public", formatText("Общие папки (%s)", {publicFolder}), "folder");
    // When Public is itself the profile being scanned, its folders are offered as the profile's
    // and would appear twice.
    if (platform::samePath(publicFolder, profile_)) return group;
    auto entries = files_.listDirectory(publicFolder);
    if (!entries) return group;
    int64_t total = 0;
    for (const auto& entry : *entries) {
      if (entry.type != platform::EntryType::Directory) continue;
      if (platform::samePath(entry.name, "Libraries") || platform::samePath(entry.name, "AccountPictures")) continue;
      std::string path = platform::joinPath(publicFolder, entry.name);
      // These folders lie outside the profile, so they are carried by absolute path, and the label
      // shows it.
      TreeItem tree = context_->absoluteTree(path, formatText("%s (%s)", {entry.name, path}), "folder");
      if (!holdsData(tree)) continue;
      total += tree.Size;
      group.Children.push_back(std::move(tree));
    }
    if (!group.Children.empty()) setSize(group, total);
    return group;
  }

  // The number and its text are set together, so an item must not be given more children with
  // bytes after this.
  void finish(TreeItem& item, int64_t size) const {
    item.Size = size;
    item.FormattedSize = formatSize(size);
  }

  // The ID is the prefix and the name, so two items of one prefix need different names to be told
  // apart. Items start out selected.
  static TreeItem itemFor(std::string_view idPrefix, std::string_view namePrefix, std::string category,
                          std::string_view name) {
    TreeItem item;
    item.ID = std::string(idPrefix) + std::string(name);
    item.Name = std::string(namePrefix) + std::string(name);
    item.Category = std::move(category);
    item.IsSelected = true;
    return item;
  }

  // This and the file system and callback below are references to the caller's objects, which must
  // outlive the scan.
  const platform::Platform& platform_;
  const platform::FileSystem& files_;
  const std::string root_;
  const std::string profile_;
  const bool live_;
  const ProgressCallback& progress_;
  bool hasHive_ = false;
  // Declared before context_, which holds a bare pointer to it: members are destroyed in reverse
  // order, so the context goes first.
  std::unique_ptr<ProfileHive> hive_;
  std::vector<KnownFolder> knownFolders_;
  std::unique_ptr<ScanContext> context_;
  std::vector<ProgramRow> rows_;
  // Ids of catalogue programs found installed. Both collecting methods fill it, and addPrograms()
  // uses it to keep an item that has neither bytes nor a key.
  std::set<std::string> entryPrograms_;
  std::vector<std::string> catalogueDataKeys_;
  // Points at the list inside the result given to run(), and is null until then.
  std::vector<TreeItem>* items_ = nullptr;
};

// The same platform, with a file system that reads each folder once for the whole scan.
platform::Platform withScanCache(const platform::Platform& platform) {
  // Works on a copy, so the caller's platform keeps its own file system and the cache goes away
  // with the returned value.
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
  // The scan object lives for this statement only; the result owns its items and outlasts it.
  ProfileScan(platform, root, profile, live, progress).run(result);
  return result;
}

Result<TargetSystem> ScanCurrentSystem(const platform::Platform& platform, const ProgressCallback& progress) {
  std::string home = platform.environment->userProfile();
  if (home.empty()) return Error("не удалось определить папку пользователя: переменная USERPROFILE не задана");
  std::string drive = platform.environment->systemDrive();
  // A drive given as "C:" becomes "C:\", and an unset one falls back to the same root.
  std::string root = withTrailingSeparator(drive.empty() ? std::string("C:\\") : drive);

  // Kept in a local because the scan holds references into it until the call below returns.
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
  // Shared by all profiles: the root folders and Users\Public are gone through again for each of
  // them, but read from the disk once.
  auto cached = withScanCache(platform);

  TargetSystem system;
  system.RootPath = root;
  // A source that names one profile is scanned for that profile alone; the Users folder is listed
  // only otherwise.
  if (!source->profile.empty()) {
    UserProfile profile = scanFullSystemDeepFuzzy(cached, root, source->profile, platform::baseName(source->profile),
                                                  false, progress);
    // A profile kept on its own is its own root: its folders are offered as the profile's, not again as root folders.
    if (!source->rootIsInstallation) {
      // The group is known here by its ID alone, so that text must stay the same as where the
      // group is made.
      std::erase_if(profile.Items, [](const TreeItem& item) { return item.ID == "root_custom_folders"; });
    }
    system.Profiles.push_back(std::move(profile));
    return system;
  }

  const std::string users = platform::joinPath(root, "Users");
  auto entries = cached.files->listDirectory(users);
  // An unreadable Users folder ends the scan with the cause attached, unlike one that was read but
  // holds no profile, which is reported as not found below.
  if (!entries) return Error::wrap("ошибка чтения %s: %w", {users}, entries.error());
  for (const auto& entry : *entries) {
    if (entry.type != platform::EntryType::Directory) continue;
    std::string lower = platform::toLowerText(entry.name);
    // Compared as whole names, so a user called "public2" is still scanned.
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
