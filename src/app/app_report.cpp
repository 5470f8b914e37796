// The copier and its cancel, the report and the running-programs warning of App.
#include <algorithm>
#include <ctime>

#include "app/app.h"
#include "app/running_programs.h"
#include "app/summary_report.h"
#include "migrator/migrator.h"
#include "nettransfer/client.h"
#include "platform/local_time.h"
#include "platform/win_path.h"

namespace ferrywise::app {

// Carries an operation's messages to the page and holds the migrator that a cancel acts on. Log
// and progress events are dropped while ctx_ is null. An operation calls freshMigrator first, and
// CancelOperation reads the same field under mutex_, so a cancel reaches the latest migrator only.
// Skipped items end up in the log, in the report page and in the returned status.
void App::sendLog(const std::string& html) const {
  if (ctx_) ctx_->sendEvent("log", html);
}

void App::sendProgress(const std::string& file, int64_t copied) const {
  if (!ctx_) return;
  Json payload = Json::object();
  payload["file"] = file;
  payload["copied"] = copied;
  ctx_->sendEvent("progress", payload);
}

std::shared_ptr<migrator::Migrator> App::freshMigrator() {
  // A new object for each operation, so a cancel given to an earlier one does not carry over.
  auto fresh = std::make_shared<migrator::Migrator>(platform_);
  std::lock_guard lock(mutex_);
  migrator_ = fresh;
  return fresh;
}

void App::CancelOperation() {
  std::shared_ptr<migrator::Migrator> current;
  std::vector<std::shared_ptr<nettransfer::Cancellation>> lan;
  {
    std::lock_guard lock(mutex_);
    current = migrator_;
    lan = lanCancels_;
  }
  if (current) current->Cancel();
  // Outside the lock: a cancel closes a connection.
  for (const auto& cancel : lan) cancel->cancel();
}

App::LanCancelScope::LanCancelScope(App& app) : app_(app), cancel_(std::make_shared<nettransfer::Cancellation>()) {
  std::lock_guard lock(app_.mutex_);
  app_.lanCancels_.push_back(cancel_);
}

App::LanCancelScope::~LanCancelScope() {
  std::lock_guard lock(app_.mutex_);
  std::erase(app_.lanCancels_, cancel_);
}

Status App::OpenReport(std::string path) {
  if (auto refused = platform::checkPathText(path)) return refused;
  return platform_.documents->open(path);
}

void App::generateSummaryReport(const std::string& operationType, const std::vector<std::string>& items,
                                const std::vector<SkippedItem>& skipped, int64_t verified) {
  // The name is fixed, so a new report takes the place of the previous one.
  std::string path = platform::joinPath(platform_.environment->tempDirectory(), kReportFileName);
  auto local = platform::localTime(std::time(nullptr)).fields;
  // A report that cannot be written is not worth failing the operation over; the link then opens nothing.
  (void)platform_.store->writeWholeFile(path, buildReportPage(operationType, items, reportDateText(local), skipped, verified));
  sendLog(reportLogLine(path));
}

void App::logSkipped(const std::vector<SkippedItem>& skipped) const {
  size_t shown = std::min(skipped.size(), kMaxSkippedLines);
  for (size_t i = 0; i < shown; ++i) {
    // A copy that read back changed is named as the count line names it, apart from what was left out.
    const char* format = skipped[i].reason.kind() == ErrorKind::Mismatch ? "Не совпало: %s — %v" : "Пропущено: %s — %v";
    // A path may be as long as a file system allows and a reason may quote another PC's text: each is cut so
    // that the line stays readable, well below 1,000 characters.
    sendLog(formatText(format, {shortenForLog(escapeHtml(skipped[i].name), kMaxLoggedPath),
                                shortenForLog(escapeHtml(skipped[i].reason.message()), kMaxLoggedReason)}));
  }
  if (skipped.size() > shown) {
    sendLog(formatText("…и еще пропущено: %d (полный список в отчете)", {std::to_string(skipped.size() - shown)}));
  }
}

Status App::skippedOutcome(std::string_view format, const std::vector<SkippedItem>& skipped, size_t done) {
  // Any skip turns a finished run into an Error holding both counts, done first: 7 done and 2
  // skipped fill the format's two places as 7 and 2.
  if (skipped.empty()) return std::nullopt;
  return Error(formatText(format, {std::to_string(done), std::to_string(skipped.size())}));
}

void App::checkRunningProcesses() {
  auto listed = platform_.taskList->run({"/FO", "CSV"});
  // The warning is optional, so a failed listing is passed over silently and the operation goes
  // on.
  if (!listed || listed->exitStatus != 0) return;
  std::string warning = runningProgramsWarning(findRunningPrograms(listed->output));
  if (!warning.empty()) sendLog(warning);
}

}  // namespace ferrywise::app
