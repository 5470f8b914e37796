// Reading and restoring .winbak archives.
#include "app/app.h"
#include "app/summary_report.h"
#include "app/transfer_paths.h"
#include "migrator/migrator.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "registry/registry_ops.h"

namespace ferrywise::app {
namespace {

// The keys an archive says it holds: its "Registry:" rows. An archive's registry files come from outside, so
// only sections at or below these keys of HKEY_CURRENT_USER are imported.
std::vector<std::string> listedKeys(const backup::Manifest& manifest) {
  std::vector<std::string> keys;
  for (const auto& row : manifest.fileEntries) {
    // A row is kept without its prefix: "Registry:Software\Foo" gives "Software\Foo". Rows of
    // other kinds are passed over, so an archive with no registry rows gives an empty list.
    if (hasSelectionPrefix(row, kRegistryPrefix)) keys.push_back(row.substr(kRegistryPrefix.size()));
  }
  return keys;
}

}  // namespace

Result<backup::Manifest> App::ReadBackupInfo(std::string path) {
  if (auto refused = platform::checkPathText(path)) return *refused;
  return backup::ReadManifest(platform_, path);
}

Status App::RestoreFromWinbak(std::string archivePath, std::string targetProfile, std::string password,
                              bool generateReport) {
  if (auto refused = platform::checkPathText(archivePath)) return refused;
  if (!targetProfile.empty()) {
    if (auto refused = platform::checkPathText(targetProfile)) return refused;
  }
  OperationSlot slot(operationRunning_);
  if (!slot.held()) return busyError();
  checkRunningProcesses();
  auto copier = freshMigrator();
  if (targetProfile.empty()) {
    auto home = GetCurrentUserPath();
    if (!home) return Error::wrap("ошибка определения профиля: %w", home.error());
    targetProfile = *home;
  }
  auto manifest = backup::ReadManifest(platform_, archivePath);
  sendLog("Восстановление из архива: " + escapeHtml(archivePath));
  sendLog("Папка назначения: " + escapeHtml(targetProfile));

  auto outcome = backup::RestoreFromBackup(
      platform_, archivePath, targetProfile, password, [&](const std::string& name, int number, int total) {
        if (copier->IsCancelled()) return false;
        sendProgress(formatText("Распаковка [%d / %d]: %s", {std::to_string(number), std::to_string(total), name}), 1);
        return true;
      },
      conflictPolicy());
  logConflicts(outcome.keptTargets, outcome.keptBoth, outcome.same);
  if (outcome.journalError) {
    sendLog(formatText("Журнал восстановления не ведется, прерванное восстановление начнется заново: %v",
                       {escapeHtml(outcome.journalError->message())}));
  }
  if (outcome.temporariesRemoved > 0) {
    sendLog(formatText("Удалено временных файлов прерванного восстановления: %d",
                       {std::to_string(outcome.temporariesRemoved)}));
  }
  if (outcome.alreadyRestored > 0) {
    sendLog(formatText("Уже восстановлено ранее, пропущено: %d", {std::to_string(outcome.alreadyRestored)}));
  }
  // The unpacked registry files are this restore's own temporary files: none outlives it.
  size_t imported = 0;
  auto cleanUp = [&] {
    for (size_t i = imported; i < outcome.registryFiles.size(); ++i) (void)platform_.store->remove(outcome.registryFiles[i]);
    if (!outcome.registryFolder.empty()) (void)platform_.store->remove(outcome.registryFolder);
  };
  std::vector<SkippedItem>& skipped = outcome.skipped;
  if (outcome.error) {
    logSkipped(skipped);
    sendLog(formatText("Ошибка восстановления: %v", {escapeHtml(outcome.error->message())}));
    cleanUp();
    return outcome.error;
  }

  std::string oldProfile;
  if (manifest && !manifest->oldUser.empty()) oldProfile = backup::archivedProfilePath(manifest->oldUser);
  std::vector<std::string> keys;
  if (manifest) keys = listedKeys(*manifest);
  for (; imported < outcome.registryFiles.size(); ++imported) {
    const std::string& file = outcome.registryFiles[imported];
    if (copier->IsCancelled()) {
      cleanUp();
      Error cancelled = migrator::cancelledError();
      logSkipped(skipped);
      sendLog(formatText("Ошибка восстановления: %v", {escapeHtml(cancelled.message())}));
      return cancelled;
    }
    std::string name = platform::baseName(file);
    sendProgress("Импорт реестра: " + name, 1);
    // A file that cannot be rewritten is imported as it is.
    if (!oldProfile.empty()) (void)registry::rewriteRegFile(platform_, file, oldProfile, targetProfile);
    auto dropped = registry::filterRegFile(platform_, file, keys);
    if (!dropped) {
      skipped.push_back({name, Error::wrap("ошибка чтения reg файла %s: %w", {name}, dropped.error())});
    } else {
      for (const auto& key : *dropped) {
        skipped.push_back({key, Error("раздел реестра не указан в манифесте архива и не импортируется")});
      }
      if (auto failed = registry::ImportRegFile(platform_, file)) skipped.push_back({name, *failed});
    }
    (void)platform_.store->remove(file);
  }
  cleanUp();

  logSkipped(skipped);
  sendLog("Восстановление из .winbak завершено!");
  // An archive's entries are checked by their CRC-32 or authentication code as they are unpacked.
  sendLog(checkCountsText(outcome.verified, skipped));
  auto result = skippedOutcome("Восстановлено с пропусками: восстановлено файлов %d, пропущено %d", skipped,
                               static_cast<size_t>(outcome.restored));
  if (result) sendLog(escapeHtml(result->message()));
  if (generateReport && manifest) {
    generateSummaryReport("Восстановление из .winbak", manifest->fileEntries, skipped, outcome.verified);
  }
  return result;
}

}  // namespace ferrywise::app
