// Reading and restoring .winbak archives.
#include "app/app.h"
#include "app/summary_report.h"
#include "migrator/migrator.h"
#include "platform/reg_text.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "registry/registry_ops.h"

namespace ferrywise::app {
namespace {

// An archive's registry files are per-user exports: one that writes anywhere but HKEY_CURRENT_USER is not
// imported, since the archive comes from outside.
bool onlyCurrentUserKeys(const platform::Platform& platform, const std::string& path) {
  auto bytes = platform.store->readWholeFile(path);
  if (!bytes) return false;
  auto script = platform::parseRegText(*bytes);
  if (!script) return false;
  constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
  for (const auto& operation : script->operations) {
    std::string_view key = operation.key;
    if (!platform::hasPrefixFold(key, kRoot)) return false;
    if (key.size() > kRoot.size() && key[kRoot.size()] != '\\') return false;
  }
  return true;
}

}  // namespace

Result<backup::Manifest> App::ReadBackupInfo(std::string path) { return backup::ReadManifest(platform_, path); }

Status App::RestoreFromWinbak(std::string archivePath, std::string targetProfile, std::string password,
                              bool generateReport) {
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
      });
  // The unpacked registry files are this restore's own temporary files: none outlives it.
  size_t imported = 0;
  auto cleanUp = [&] {
    for (size_t i = imported; i < outcome.registryFiles.size(); ++i) (void)platform_.store->remove(outcome.registryFiles[i]);
    if (!outcome.registryFolder.empty()) (void)platform_.store->remove(outcome.registryFolder);
  };
  if (outcome.error) {
    sendLog(formatText("Ошибка восстановления: %v", {escapeHtml(outcome.error->message())}));
    cleanUp();
    return outcome.error;
  }

  std::string oldProfile;
  if (manifest && !manifest->oldUser.empty()) oldProfile = "C:\\Users\\" + manifest->oldUser;
  for (; imported < outcome.registryFiles.size(); ++imported) {
    const std::string& file = outcome.registryFiles[imported];
    if (copier->IsCancelled()) {
      cleanUp();
      Error cancelled = migrator::cancelledError();
      sendLog(formatText("Ошибка восстановления: %v", {escapeHtml(cancelled.message())}));
      return cancelled;
    }
    sendProgress("Импорт реестра: " + platform::baseName(file), 1);
    // A file that cannot be rewritten is imported as it is.
    if (!oldProfile.empty()) (void)registry::rewriteRegFile(platform_, file, oldProfile, targetProfile);
    if (onlyCurrentUserKeys(platform_, file)) {
      (void)registry::ImportRegFile(platform_, file);
    } else {
      sendLog(formatText("Файл реестра %s пропущен: он изменяет разделы вне HKEY_CURRENT_USER",
                         {escapeHtml(platform::baseName(file))}));
    }
    (void)platform_.store->remove(file);
  }
  cleanUp();

  sendLog("Восстановление из .winbak завершено!");
  if (generateReport && manifest) generateSummaryReport("Восстановление из .winbak", manifest->fileEntries);
  return std::nullopt;
}

}  // namespace ferrywise::app
