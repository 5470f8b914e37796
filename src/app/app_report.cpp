// The copier and its cancel, the report and the running-programs warning of App.
#include <ctime>

#include "app/app.h"
#include "app/running_programs.h"
#include "app/summary_report.h"
#include "migrator/migrator.h"
#include "platform/win_path.h"

namespace ferrywise::app {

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
  auto fresh = std::make_shared<migrator::Migrator>(platform_);
  std::lock_guard lock(mutex_);
  migrator_ = fresh;
  return fresh;
}

void App::CancelOperation() {
  std::shared_ptr<migrator::Migrator> current;
  {
    std::lock_guard lock(mutex_);
    current = migrator_;
  }
  if (current) current->Cancel();
}

Status App::OpenReport(std::string path) { return platform_.documents->open(path); }

void App::generateSummaryReport(const std::string& operationType, const std::vector<std::string>& items) {
  std::string path = platform::joinPath(platform_.environment->tempDirectory(), kReportFileName);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // A report that cannot be written is not worth failing the operation over; the link then opens nothing.
  (void)platform_.store->writeWholeFile(path, buildReportPage(operationType, items, reportDateText(local)));
  sendLog(reportLogLine(path));
}

void App::checkRunningProcesses() {
  auto listed = platform_.taskList->run({"/FO", "CSV"});
  if (!listed || listed->exitStatus != 0) return;
  std::string warning = runningProgramsWarning(findRunningPrograms(listed->output));
  if (!warning.empty()) sendLog(warning);
}

}  // namespace ferrywise::app
