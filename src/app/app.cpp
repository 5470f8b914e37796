/*
 * Connects the page's calls to the platform, the shell and the scanner, and holds state those
 * calls share. The startup hook stores the shell handle and opens the loopback endpoint; without a
 * handle the dialog calls return an error. The conflict policy and the JSON texts are copied in or
 * out under one mutex, so a caller on another thread gets a whole value, old or new.
 */
#include "app/app.h"

#include <algorithm>

#include "app/lan_log_relay.h"
#include "app/loopback_endpoint.h"
#include "app/summary_report.h"
#include "nettransfer/server.h"
#include "scanner/directory_tree.h"
#include "scanner/sources.h"

namespace ferrywise::app {
namespace {

const FileFilter kWinbakFilter{"Файлы резервных копий (*.winbak)", "*.winbak"};
const FileFilter kAllFilesFilter{"Все файлы (*.*)", "*.*"};

Error noShell() { return Error("оболочка окна не запущена"); }

}  // namespace

App::App(platform::Platform platform)
    : platform_(std::move(platform)), lanLog_(std::make_shared<LanLogRelay>()) {}

// The log relay is detached first, so lines logged during the shutdown no longer go to the shell.
// The server is stopped before the waits, which are for its threads to end.
App::~App() {
  lanLog_->attach(nullptr);
  StopLANServer();
  constexpr std::chrono::seconds kLanThreadsLimit{5};
  lanThreads_->waitForNone(kLanThreadsLimit);
  std::vector<std::shared_ptr<platform::DetachedThreads>> servers;
  {
    // Takes the list out under the lock and waits after releasing it, so a thread that needs the
    // mutex to finish is not held up. Each wait gets the full limit: with two servers, the three
    // waits are allowed up to 15 seconds together.
    std::lock_guard lock(mutex_);
    servers.swap(lanServerThreads_);
  }
  for (const auto& threads : servers) threads->waitForNone(kLanThreadsLimit);
}

void App::startup(ShellContext* ctx) {
  ctx_ = ctx;
  lanLog_->attach(ctx);
  std::string origin = ctx ? ctx->pageOrigin() : std::string();
  std::string token = ctx ? ctx->sessionToken() : std::string();
  // The callback reads the JSON when it is called, so the endpoint serves what was set last, not
  // what was there at startup.
  auto endpoint = std::make_unique<LoopbackEndpoint>([this] { return lanTargetJSON(); }, origin, token);
  int port = endpoint->start();
  // Port 0 means the endpoint did not start: it is dropped here and lanTargetPort() keeps
  // returning 0.
  if (port == 0) return;
  std::lock_guard lock(mutex_);
  lanTargetPort_ = port;
  loopback_ = std::move(endpoint);
}

Result<std::vector<std::string>> App::AutoDetectWindowsOld() {
  auto found = scanner::FindOldInstallations(*platform_.files, platform_.environment->systemDrive());
  for (const auto& path : found) sendLog("Найдена старая установка Windows: " + escapeHtml(path));
  return found;
}

Result<std::string> App::OpenWinbakDialog() {
  if (!ctx_) return noShell();
  return ctx_->openFileDialog({"Выберите файл резервной копии", "", "", {kWinbakFilter, kAllFilesFilter}});
}

Result<std::string> App::SaveWinbakDialog() {
  if (!ctx_) return noShell();
  return ctx_->saveFileDialog({"Сохранить резервную копию как", "", "Ferrywise_Backup.winbak", {kWinbakFilter}});
}

Result<std::string> App::GetCurrentUserPath() {
  std::string home = platform_.environment->userProfile();
  if (home.empty()) return Error("не удалось определить папку пользователя: переменная USERPROFILE не задана");
  return home;
}

Result<std::vector<std::string>> App::GetAvailableDrives() { return scanner::GetAvailableDrives(*platform_.files); }

Result<std::optional<scanner::TreeItem>> App::BrowseCustomFolder() {
  if (!ctx_) return noShell();
  auto chosen = ctx_->openFolderDialog({"Выберите папку для добавления в бэкап", homeFolder(), "", {}});
  if (!chosen) return chosen.error();
  // An empty path is a success without a value, so no tree is built and the page can tell it from
  // a failed dialog.
  if (chosen->empty()) return std::optional<scanner::TreeItem>();
  return std::optional<scanner::TreeItem>(scanner::BuildCustomFolderTree(*platform_.files, *chosen));
}

Result<std::string> App::BrowseFolderDialog() {
  if (!ctx_) return noShell();
  return ctx_->openFolderDialog({"Выберите папку для восстановления", homeFolder(), "", {}});
}

std::string App::homeFolder() const { return platform_.environment->userProfile(); }

Status App::SetConflictPolicy(std::string policy) {
  auto named = migrator::conflictPolicyNamed(policy);
  // An unknown name returns before the assignment, leaving the earlier policy in force.
  if (!named) return Error(formatText("неизвестный порядок для совпадающих файлов: %s", {policy}));
  std::lock_guard lock(mutex_);
  conflictPolicy_ = *named;
  return std::nullopt;
}

migrator::ConflictPolicy App::conflictPolicy() const {
  std::lock_guard lock(mutex_);
  return conflictPolicy_;
}

// The lists are taken by value because they are sorted here. With same = 3, kept = {b, a} and
// beside = {c}, the log gets the count, then a, b and c; a count of 0 gets no line.
void App::logConflicts(std::vector<std::string> kept, std::vector<std::string> beside, int64_t same) {
  if (same > 0) sendLog(formatText("Уже есть на этом ПК, не записано заново: %d", {std::to_string(same)}));
  std::sort(kept.begin(), kept.end());
  std::sort(beside.begin(), beside.end());
  for (const auto& path : kept) sendLog(formatText("Оставлен файл, который уже был на этом ПК: %s", {escapeHtml(path)}));
  for (const auto& path : beside) sendLog(formatText("Файл со старого ПК записан рядом: %s", {escapeHtml(path)}));
}

int App::lanTargetPort() const {
  std::lock_guard lock(mutex_);
  return lanTargetPort_;
}

std::string App::lanTargetJSON() const {
  std::lock_guard lock(mutex_);
  return lanTargetJSON_;
}

void App::setLanTargetJSON(std::string json) {
  std::lock_guard lock(mutex_);
  lanTargetJSON_ = std::move(json);
}

std::string App::lastScannedSystemJSON() const {
  std::lock_guard lock(mutex_);
  return lastScannedSystemJSON_;
}

void App::setLastScannedSystemJSON(std::string json) {
  std::lock_guard lock(mutex_);
  lastScannedSystemJSON_ = std::move(json);
}

}  // namespace ferrywise::app
