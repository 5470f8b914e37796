// The scan operations of App.
#include "app/app.h"
#include "platform/win_path.h"
#include "scanner/deep_scan.h"

namespace ferrywise::app {

// Runs a scan of the live system or of an old one, passes its progress texts to the page, and
// stores a successful result as JSON for the LAN server to hand out.
void App::reportScanProgress(const std::string& text) const {
  if (ctx_) ctx_->sendEvent("scan-progress", text);
}

Result<scanner::TargetSystem> App::finishScan(Result<scanner::TargetSystem> scanned) {
  // A failed scan leaves the previously stored JSON in place.
  if (scanned) setLastScannedSystemJSON(toJsonText(Json(*scanned)));
  return scanned;
}

Result<scanner::TargetSystem> App::ScanLiveSystem() {
  return finishScan(scanner::ScanCurrentSystem(platform_, [this](const std::string& text) { reportScanProgress(text); }));
}

Result<scanner::TargetSystem> App::ScanOldSystem(std::string oldPath) {
  if (auto refused = platform::checkPathText(oldPath)) return *refused;
  return finishScan(
      scanner::ScanTargetSystem(platform_, oldPath, [this](const std::string& text) { reportScanProgress(text); }));
}

}  // namespace ferrywise::app
