// App: the one object whose operations the page calls, and the state that outlives a call.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell_context.h"
#include "platform/error.h"
#include "platform/platform.h"
#include "scanner/model.h"

namespace ferrywise::migrator {
class Migrator;
}
namespace ferrywise::nettransfer {
class Server;
}

namespace ferrywise::app {

class LoopbackEndpoint;

class App {
 public:
  explicit App(platform::Platform platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The start-up hook: keeps the shell's handle and opens the loopback endpoint.
  void startup(ShellContext* ctx);

  Result<std::vector<std::string>> AutoDetectWindowsOld();
  Result<std::string> OpenWinbakDialog();
  Result<std::string> SaveWinbakDialog();
  Result<std::string> GetCurrentUserPath();
  Result<std::vector<std::string>> GetAvailableDrives();
  Result<std::optional<scanner::TreeItem>> BrowseCustomFolder();
  Result<std::string> BrowseFolderDialog();
  Result<scanner::TargetSystem> ScanLiveSystem();
  Result<scanner::TargetSystem> ScanOldSystem(std::string oldPath);

  // Fields, each read or replaced whole under the one mutex.
  int lanTargetPort() const;
  std::string lanTargetJSON() const;
  void setLanTargetJSON(std::string json);
  std::string lastScannedSystemJSON() const;
  void setLastScannedSystemJSON(std::string json);

  const platform::Platform& platform() const { return platform_; }

 private:
  // Sends each status line of a scan as "scan-progress" and keeps the JSON of a successful result.
  Result<scanner::TargetSystem> finishScan(Result<scanner::TargetSystem> scanned);
  void reportScanProgress(const std::string& text) const;

  // The user's home folder for dialogs to start in; empty when unknown.
  std::string homeFolder() const;

  const platform::Platform platform_;
  ShellContext* ctx_ = nullptr;  // written once by the start-up hook, read without the lock

  mutable std::mutex mutex_;
  std::shared_ptr<migrator::Migrator> migrator_;
  std::shared_ptr<nettransfer::Server> lanServer_;
  std::string lastScannedSystemJSON_;
  std::string lanTargetJSON_;
  int lanTargetPort_ = 0;

  std::unique_ptr<LoopbackEndpoint> loopback_;
};

}  // namespace ferrywise::app
