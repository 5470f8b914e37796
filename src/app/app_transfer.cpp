// The transfer of selected items: straight into the current profile, or into an archive.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "app/app.h"
#include "app/summary_report.h"
#include "app/transfer_gathering.h"
#include "app/transfer_paths.h"
#include "backup/entry_names.h"
#include "migrator/operation_journal.h"
#include "platform/profile_places.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "registry/registry_ops.h"
#include "regtext/reg_text.h"

namespace ferrywise::app {
namespace {

constexpr const char* kExportFolderPrefix = "FerrywiseExport_";
constexpr const char* kDefaultArchiveName = "Ferrywise_Backup.winbak";
constexpr const char* kArchiveSourceOS = "Ferrywise Backup";

bool isRegistryItem(const std::string& selectionPath) { return hasSelectionPrefix(selectionPath, kRegistryPrefix); }

// Exports `keyPath` of the source's registry into `file` with the source's folders rewritten, and hands the file
// to `use` when that worked.
Status withExportedKey(const platform::Platform& platform, const TransferSource& source, const std::string& keyPath,
                       const std::string& file, const std::vector<registry::PathRewrite>& rewrites,
                       const std::function<Status()>& use) {
  return registry::withProfileKeyExport(platform, source.profile, source.live(), keyPath, file, rewrites, use);
}

// The old profile's folders in registry text, each made `target`: under every name the places know it by.
// Values written while an old installation ran name the profile where that system kept it (C:\Users\Anna),
// not where it lies now (D:\Windows.old\Users\Anna).
std::vector<registry::PathRewrite> profileRewrites(const platform::ProfilePlaces& places, const std::string& target) {
  std::vector<registry::PathRewrite> rewrites;
  for (const auto& old : places.oldProfiles) rewrites.push_back({old, target});
  return rewrites;
}

// Where the source's items land when moved into `home`: the source profile under its names, its known folders
// where its registry says they were, and, for the running user's home, its known folders where they are.
platform::ProfilePlaces placesInto(const platform::Platform& platform, const TransferSource& source,
                                   const std::string& home, bool homeIsLive) {
  auto places = platform::placesOfProfile(source.profile, home, source.systemDrive);
  if (!source.profile.empty()) places.oldKnownFolders = knownPlacesOf(platform, source.profile, source.live());
  if (homeIsLive && !home.empty()) places.homeKnownFolders = knownPlacesOf(platform, home, true);
  return places;
}

// Where an item lies in its installation: an absolute item where it is, a profile item where it is in the
// profile, also when it was found under the installation root. Empty for a profile item without a profile.
std::string originOf(const TransferSource& source, const std::string& selectionPath, const std::string& sourcePath,
                     bool absolute) {
  if (absolute) return platform::cleanPath(sourcePath);
  if (source.profile.empty()) return {};
  return platform::joinPath(source.profile, selectionPath);
}

// Calls `onFile` with every file of a file or folder item and the part of its path below the item's folder (null
// for a file item). A missing item, and a folder that gives no file, is an error: nothing of it is moved.
Status forEachSourceFile(const platform::FileSystem& files, const std::string& source, const TransferHooks& hooks,
                         const std::function<void(const std::string& file, const std::string* below)>& onFile,
                         const scanner::LeaveOut* leaveOut = nullptr) {
  auto found = files.status(source);
  if (!found) return Error::wrap("источник недоступен: %w", found.error());
  if (found->type == platform::EntryType::File) {
    onFile(source, nullptr);
  } else if (found->type == platform::EntryType::Directory) {
    std::string folder = platform::cleanPath(source);
    size_t count = 0;
    walkSourceFolder(
        files, folder, hooks.cancelled,
        [&](const std::string& file) {
          std::string below = pathBelow(folder, file);
          onFile(file, &below);
          ++count;
        },
        leaveOut);
    if (count == 0 && !hooks.cancelled()) return Error(formatText("в папке нет файлов для переноса: %s", {source}));
  }
  return std::nullopt;
}

// A target reached by two items (a folder and a folder inside it, both ticked, or names Windows takes as one,
// such as "big." and "big ") is copied once; the later source wins and the first position stays.
std::vector<migrator::CopyTask> withoutRepeatedTargets(std::vector<migrator::CopyTask> tasks) {
  std::vector<migrator::CopyTask> unique;
  std::unordered_map<std::string, size_t> byTarget;
  for (auto& task : tasks) {
    std::string key = platform::windowsPathKey(task.Dst);
    auto [it, inserted] = byTarget.emplace(std::move(key), unique.size());
    if (inserted) {
      unique.push_back(std::move(task));
    } else {
      unique[it->second] = std::move(task);
    }
  }
  return unique;
}

// The selection with spellings Windows takes as one ("Documents." and "Documents ") kept once, the first.
std::vector<std::string> withoutRepeatedSpellings(std::vector<std::string> paths) {
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& path : paths) {
    if (seen.insert(platform::windowsPathKey(path)).second) unique.push_back(std::move(path));
  }
  return unique;
}

// What makes two direct moves one operation, so that a run cut short is resumed only by the same move: the
// profiles, the system drive and the selection in an order of its own. NUL cannot occur in any of them.
std::string moveIdentity(const TransferSource& source, const std::vector<std::string>& paths) {
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const auto& path : paths) keys.push_back(platform::windowsPathKey(path));
  std::sort(keys.begin(), keys.end());
  std::string identity = platform::windowsPathKey(source.profile);
  for (const std::string* part : {&source.home, &source.systemDrive}) {
    identity += '\0';
    identity += platform::windowsPathKey(*part);
  }
  for (const auto& key : keys) {
    identity += '\0';
    identity += key;
  }
  return identity;
}

}  // namespace

Error transferCancelledError() { return Error("отменено", ErrorKind::Cancelled); }

ExportFolder::ExportFolder(std::shared_ptr<const platform::FileStore> store, std::string parent)
    : store_(std::move(store)), parent_(std::move(parent)) {}

ExportFolder::ExportFolder(ExportFolder&& other) noexcept
    : store_(std::move(other.store_)),
      parent_(std::move(other.parent_)),
      folder_(std::exchange(other.folder_, {})),
      files_(std::exchange(other.files_, {})) {}

ExportFolder::~ExportFolder() {
  if (folder_.empty()) return;
  for (const auto& file : files_) (void)store_->remove(file);
  (void)store_->remove(folder_);
}

Result<std::string> ExportFolder::file(const std::string& name) {
  if (folder_.empty()) {
    auto made = store_->createPrivateDirectory(parent_, kExportFolderPrefix);
    if (!made) return made.error();
    folder_ = std::move(*made);
  }
  std::string path = platform::joinPath(folder_, name);
  files_.insert(path);
  return path;
}

void ExportFolder::discard(const std::string& path) {
  (void)store_->remove(path);
  files_.erase(path);
}

void importDirectKeys(const platform::Platform& platform, const TransferSource& source,
                      const std::vector<std::string>& keys, const TransferHooks& hooks,
                      std::vector<SkippedItem>* skipped) {
  auto skip = [skipped](const std::string& name, Error reason) {
    if (skipped) skipped->push_back({name, std::move(reason)});
  };
  if (keys.empty()) return;
  ExportFolder exports(platform.store, platform.environment->tempDirectory());
  platform::ProfilePlaces places = placesInto(platform, source, source.home, true);
  // The live registry already holds the live profile's keys as they are.
  std::vector<registry::PathRewrite> rewrites;
  if (!source.live()) rewrites = profileRewrites(places, source.home);
  for (const auto& selectionPath : keys) {
    std::string keyPath = selectionPath.substr(kRegistryPrefix.size());
    auto file = exports.file(regFileName("FerrywiseTemp_", keyPath));
    if (!file) {
      skip(selectionPath, file.error());
      continue;
    }
    auto failed = withExportedKey(platform, source, keyPath, *file, rewrites, [&]() -> Status {
      hooks.progress("Импорт реестра: " + keyPath, 1);
      Status imported = registry::ImportRegFile(platform, *file);
      exports.discard(*file);
      return imported;
    });
    if (failed) skip(selectionPath, *failed);
  }
}

Result<std::vector<migrator::CopyTask>> gatherDirect(const platform::Platform& platform, const TransferSource& source,
                                                     const std::vector<std::string>& paths, const TransferHooks& hooks,
                                                     std::vector<SkippedItem>* skipped, std::vector<std::string>* keys) {
  auto skip = [skipped](const std::string& name, Error reason) {
    if (skipped) skipped->push_back({name, std::move(reason)});
  };
  platform::ProfilePlaces places = placesInto(platform, source, source.home, true);
  std::vector<migrator::CopyTask> tasks;
  // Caches and junk inside the ticked folders stay behind, as the scan left them out of its trees.
  const scanner::LeaveOut leaveOut =
      scanner::leaveOutForSource(platform, source.profile, source.live(), places.oldKnownFolders);
  for (const auto& selectionPath : paths) {
    if (hooks.cancelled()) return transferCancelledError();
    // Keys are imported only once the room for the files is known to be there.
    if (isRegistryItem(selectionPath)) {
      if (keys) keys->push_back(selectionPath);
      continue;
    }
    bool absolute = hasSelectionPrefix(selectionPath, kAbsPathPrefix);
    std::string sourcePath = resolveSourcePath(*platform.files, selectionPath, source.profile);
    std::string origin = originOf(source, selectionPath, sourcePath, absolute);
    std::string target = origin.empty() ? platform::placeBelowHome(places, selectionPath).target
                                        : platform::placeOf(places, origin).target;
    // A folder holding profiles or known folders has its files placed each on its own.
    bool apart = !origin.empty() && platform::mapsFilesApart(places, origin);
    if (!apart && platform::samePath(sourcePath, target) && platform.files->status(sourcePath)) {
      skip(selectionPath, Error(formatText("источник и место назначения совпадают: %s", {sourcePath})));
      continue;
    }
    auto walked = forEachSourceFile(*platform.files, sourcePath, hooks, [&](const std::string& file, const std::string* below) {
      if (!below) {
        tasks.push_back({file, target, selectionPath});
      } else if (apart) {
        tasks.push_back({file, platform::placeOf(places, platform::joinPath(origin, *below)).target, platform::baseName(file)});
      } else {
        tasks.push_back({file, platform::joinPath(target, *below), platform::baseName(file)});
      }
    }, &leaveOut);
    if (walked) skip(selectionPath, *walked);
  }
  return withoutRepeatedTargets(std::move(tasks));
}

Result<ArchivePlan> gatherArchive(const platform::Platform& platform, const TransferSource& source,
                                  const std::vector<std::string>& paths, const TransferHooks& hooks,
                                  std::vector<SkippedItem>* skipped) {
  auto skip = [skipped](const std::string& name, Error reason) {
    if (skipped) skipped->push_back({name, std::move(reason)});
  };
  ArchivePlan plan{{}, {}, ExportFolder(platform.store, platform.environment->tempDirectory())};
  // Names Windows takes as one ("big." and "big ") make one entry: the later source, the first name.
  std::unordered_map<std::string, std::string> nameByKey;
  auto addEntry = [&](const std::string& path, const std::string& file) {
    std::string name = backup::encodeEntryName(path);
    auto [known, added] = nameByKey.emplace(platform::windowsPathKey(path), name);
    plan.entries[known->second] = file;
  };
  std::string oldUser = source.profile.empty() ? std::string() : platform::baseName(source.profile);
  // A restore reads the archive as naming the old profile C:\Users\<old user>, whatever the source was: its
  // registry files, and where the manifest records absolute items. The restore places that profile in its own.
  std::string archivedProfile = oldUser.empty() ? std::string() : backup::archivedProfilePath(oldUser);
  platform::ProfilePlaces places = placesInto(platform, source, archivedProfile, false);
  auto rewrites = profileRewrites(places, archivedProfile);
  const scanner::LeaveOut leaveOut =
      scanner::leaveOutForSource(platform, source.profile, source.live(), places.oldKnownFolders);
  for (const auto& selectionPath : paths) {
    if (hooks.cancelled()) return transferCancelledError();
    hooks.progress("Сбор файлов: " + selectionPath, 0);
    if (isRegistryItem(selectionPath)) {
      std::string keyPath = selectionPath.substr(kRegistryPrefix.size());
      // An archive names a key's file by its last part only: a second key of that name would replace the
      // first one's file and entry.
      std::string entry = backup::registryEntryName(keyPath);
      if (plan.entries.contains(entry)) {
        skip(selectionPath, Error("в архиве уже есть раздел реестра с тем же именем: " + entry));
        continue;
      }
      auto file = plan.exports.file(regFileName("FerrywiseTemp_", keyPath));
      if (!file) {
        skip(selectionPath, file.error());
        continue;
      }
      auto failed = withExportedKey(platform, source, keyPath, *file, rewrites, [&]() -> Status {
        plan.entries[entry] = *file;
        return std::nullopt;
      });
      if (failed) skip(selectionPath, *failed);
      continue;
    }
    bool absolute = hasSelectionPrefix(selectionPath, kAbsPathPrefix);
    std::string sourcePath = resolveSourcePath(*platform.files, selectionPath, source.profile);
    std::string origin = originOf(source, selectionPath, sourcePath, absolute);
    // An absolute item's entries are named by the last element of the place the manifest records for it, which
    // is what the restore looks them up by; a drive's root has none, and its entries keep the item's own name.
    std::string folderName = platform::baseName(sourcePath);
    if (absolute) {
      std::string recorded = platform::baseName(platform::placeOf(places, origin).target);
      if (recorded != "\\") folderName = std::move(recorded);
    }
    // The files of a folder holding profiles or known folders that land in the profile are named as the
    // profile's own, so that the restore places each where it belongs.
    bool apart = !origin.empty() && !places.home.empty() && platform::mapsFilesApart(places, origin);
    auto inProfile = [&](const std::string& below) -> std::optional<std::string> {
      auto placed = platform::placeOf(places, platform::joinPath(origin, below));
      if (placed.within.empty()) return std::nullopt;
      auto relative = platform::relativePath(places.home, placed.target);
      if (!relative) return std::nullopt;
      return std::move(*relative);
    };
    auto walked = forEachSourceFile(*platform.files, sourcePath, hooks, [&](const std::string& file, const std::string* below) {
      std::string name;
      std::optional<std::string> placed = below && apart ? inProfile(*below) : std::nullopt;
      if (placed) {
        name = std::move(*placed);
      } else if (!below) {
        name = absolute ? folderName : selectionPath;
      } else if (absolute) {
        name = platform::joinPath(folderName, *below);
      } else if (auto relative = platform::relativePath(source.profile, file)) {
        // Begins with ".." for an item found under the installation root rather than in the profile.
        name = std::move(*relative);
      } else {
        name = platform::joinPath(selectionPath, *below);
      }
      addEntry(name, file);
    }, &leaveOut);
    if (walked) skip(selectionPath, *walked);
  }

  plan.manifest.createdAt = backup::localTimeRfc3339();
  plan.manifest.oldUser = oldUser;
  plan.manifest.sourceOS = kArchiveSourceOS;
  for (const auto& selectionPath : paths) {
    if (hasSelectionPrefix(selectionPath, kAbsPathPrefix)) {
      std::string absPath = selectionPath.substr(kAbsPathPrefix.size());
      plan.manifest.fileEntries.push_back(std::string(kAbsPathPrefix) +
                                          platform::placeOf(places, platform::cleanPath(absPath)).target);
    } else {
      plan.manifest.fileEntries.push_back(selectionPath);
    }
  }
  return plan;
}

Status App::StartRestoreOperation(std::string sourceUserPath, std::vector<std::string> paths, std::string targetMode,
                                  std::string backupOutputPath, std::string password, bool generateReport) {
  // Paths from the page are checked before anything runs: a NUL would cut a host path short.
  if (auto refused = platform::checkPathText(sourceUserPath)) return refused;
  for (const auto& path : paths) {
    if (auto refused = platform::checkSelectionPathText(path)) return refused;
  }
  if (!backupOutputPath.empty()) {
    if (auto refused = platform::checkPathText(backupOutputPath)) return refused;
  }
  OperationSlot slot(operationRunning_);
  if (!slot.held()) return busyError();
  checkRunningProcesses();
  auto copier = freshMigrator();
  auto home = GetCurrentUserPath();
  if (!home) return Error::wrap("ошибка определения профиля: %w", home.error());
  sendLog(formatText("Старт переноса. Элементов: %d", {std::to_string(paths.size())}));
  paths = withoutRepeatedSpellings(std::move(paths));

  TransferSource source{sourceUserPath, *home, platform_.environment->systemDrive()};
  TransferHooks hooks{[&copier] { return copier->IsCancelled(); },
                      [this](const std::string& file, int64_t copied) { sendProgress(file, copied); }};
  std::vector<SkippedItem> skipped;

  if (targetMode == "backup") {
    std::string archivePath =
        backupOutputPath.empty() ? platform::joinPath(*home, "Desktop", kDefaultArchiveName) : backupOutputPath;
    sendLog(formatText("Создание бэкапа: %s", {escapeHtml(archivePath)}));
    auto plan = gatherArchive(platform_, source, paths, hooks, &skipped);
    if (!plan) {
      sendLog("Отменено пользователем");
      return plan.error();
    }
    std::string entryCount = std::to_string(plan->entries.size());
    int started = 0;
    backup::PackOptions options;
    options.progress = [&](const std::string& name) {
      ++started;
      if (copier->IsCancelled()) return false;
      sendProgress(formatText("Упаковка архива [%d / %d]: %s", {std::to_string(started), entryCount, name}), 1);
      return true;
    };
    options.cancelled = [&copier] { return copier->IsCancelled(); };
    options.verify = verifyWrites();
    options.verifying = [this] { sendLog("Проверка записанного архива..."); };
    // The same source and selection into the same archive is the same operation, whatever the password.
    options.identity = sourceUserPath;
    for (const auto& path : paths) options.identity += '\n' + path;
    auto written = backup::CreateBackup(platform_, archivePath, plan->entries, password, plan->manifest, options);
    if (written.resumed) {
      sendLog(formatText("Уже упаковано ранее, взято без повторного сжатия: %d", {std::to_string(written.reused)}));
    }
    skipped.insert(skipped.end(), std::make_move_iterator(written.skipped.begin()),
                   std::make_move_iterator(written.skipped.end()));
    logSkipped(skipped);
    if (written.error) {
      sendLog(formatText("Ошибка создания бэкапа: %v", {escapeHtml(written.error->message())}));
      return written.error;
    }
    if (options.verify) sendLog(checkCountsText(static_cast<int64_t>(written.verified), skipped));
    auto outcome = skippedOutcome("Бэкап создан с пропусками: упаковано %d, пропущено %d", skipped, written.packed);
    sendLog(outcome ? escapeHtml(outcome->message()) : std::string("Бэкап успешно создан!"));
    if (generateReport) {
      generateSummaryReport("Создание бэкапа", paths, skipped, static_cast<int64_t>(written.verified));
    }
    return outcome;
  }

  // The running user's own profile moved onto itself would only copy each file over itself.
  if (source.live()) {
    Error refused("Источник и назначение совпадают: выберите сохранение в .winbak");
    sendLog(escapeHtml(refused.message()));
    return refused;
  }
  std::vector<std::string> keys;
  auto tasks = gatherDirect(platform_, source, paths, hooks, &skipped, &keys);
  if (!tasks) {
    sendLog("Отменено пользователем");
    return tasks.error();
  }
  // A move cut short goes on where it stopped. Without its journal it still runs, only from the start.
  std::unique_ptr<migrator::OperationJournal> journal;
  auto opened = migrator::OperationJournal::open(
      *platform_.store, migrator::journalFolderOf(*home) + "\\move.journal", moveIdentity(source, paths));
  if (opened) {
    journal = std::move(*opened);
    copier->Journal = journal.get();
  } else {
    sendLog(formatText("Журнал переноса недоступен, перенос пойдет с начала: %v",
                       {escapeHtml(opened.error().message())}));
  }
  copier->Verify = verifyWrites();
  copier->Policy = conflictPolicy();

  // Files an earlier run put in place need no room again.
  int64_t required = 0;
  for (const auto& task : *tasks) {
    if (journal && journal->completed(task.Dst)) continue;
    if (auto found = platform_.files->status(task.Src)) required += found->size;
  }
  if (auto failed = checkDiskSpace(*platform_.store, platform_.environment->workingDirectory(), *home, required)) {
    sendLog(formatText("Ошибка дискового пространства: %v", {escapeHtml(failed->message())}));
    return failed;
  }
  // Only now, with the room checked, does the registry change: a move refused for space changes nothing.
  importDirectKeys(platform_, source, keys, hooks, &skipped);
  if (copier->IsCancelled()) {
    sendLog("Отменено пользователем");
    return transferCancelledError();
  }
  sendLog(formatText("Запуск многопоточного переноса (%d файлов)...", {std::to_string(tasks->size())}));
  size_t skippedBefore = skipped.size();
  auto copied = copier->CopyBatchParallel(
      *tasks, 0, [this](const std::string& name, int64_t bytes, int64_t) { sendProgress(name, bytes); }, &skipped);
  if (int64_t resumed = copier->ResumedFiles.load(); resumed > 0) {
    sendLog(formatText("Уже перенесено ранее, пропущено: %d", {std::to_string(resumed)}));
  }
  logConflicts(copier->KeptTargetPaths(), copier->KeptBothPaths(), copier->SameFiles.load());
  logSkipped(skipped);
  const int64_t verified = copier->VerifiedFiles.load();
  if (copier->Verify) sendLog(checkCountsText(verified, skipped));
  if (copied) {
    sendLog(formatText("Ошибка переноса: %v", {escapeHtml(copied->message())}));
    if (generateReport) generateSummaryReport("Прямой перенос", paths, skipped, verified);
    return copied;
  }
  auto outcome = skippedOutcome("Перенос завершен с пропусками: перенесено %d, пропущено %d", skipped,
                                tasks->size() - (skipped.size() - skippedBefore));
  // Only a move with nothing left to do drops its journal; after any failure a second run skips what is done.
  if (journal && !outcome) {
    if (auto failed = journal->finish()) sendLog(escapeHtml(failed->message()));
  }
  sendLog(outcome ? escapeHtml(outcome->message()) : std::string("Операция успешно завершена!"));
  if (generateReport) generateSummaryReport("Прямой перенос", paths, skipped, verified);
  return outcome;
}

}  // namespace ferrywise::app
