// App: the one object whose operations the page calls, and the state that outlives a call.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "app/shell_context.h"
#include "backup/backup.h"
#include "base/error.h"
#include "migrator/conflict_policy.h"
#include "platform/detached_threads.h"
#include "platform/json.h"
#include "platform/platform.h"
#include "scanner/model.h"

namespace ferrywise::migrator {
class Migrator;
class OperationJournal;
}
namespace ferrywise::nettransfer {
class Server;
class Cancellation;
struct HandshakeResp;
struct DiscoveredServer;
struct FileItemMetaData;
}

namespace ferrywise::app {

class LoopbackEndpoint;

inline constexpr int kDefaultLanPort = 8990;
// The port of a LAN call: the default for one below 1.
inline int lanPortOrDefault(int port) { return port > 0 ? port : kDefaultLanPort; }

// Where the LAN server listens and where a search for servers is sent; tests keep both on loopback.
struct LanNetwork {
  std::string listenAddress = "0.0.0.0";
  std::string broadcastAddress = "255.255.255.255";
};

// What the page shows of a started LAN server.
struct LANServerInfo {
  std::string PIN;
  int Port = 0;
  std::vector<std::string> IPs;  // null in JSON when empty
};
void to_json(Json& json, const LANServerInfo& info);

// Forwards the LAN server's log lines to the page while the App lives; the server's threads may outlast it.
class LanLogRelay;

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
  // Moves the selected items of a scanned profile into the current profile ("direct") or into an archive
  // ("backup").
  Status StartRestoreOperation(std::string sourceUserPath, std::vector<std::string> paths, std::string targetMode,
                               std::string backupOutputPath, std::string password, bool generateReport);
  Result<backup::Manifest> ReadBackupInfo(std::string path);
  // Unpacks an archive into `targetProfile` (the current profile when empty) and imports its registry keys.
  Status RestoreFromWinbak(std::string archivePath, std::string targetProfile, std::string password,
                           bool generateReport);
  // Cancels the running transfer or restore, if any, and every LAN receive or wait for a pushed manifest; a
  // later one starts with a fresh copier.
  void CancelOperation();
  // How a move treats a file already on this PC that holds something else, until set again: "newer" (the
  // default: whichever is newer stays), "replace", "both" (the old PC's file is written beside), "skip".
  Status SetConflictPolicy(std::string policy);
  // Opens a report with the system's program for HTML files.
  Status OpenReport(std::string path);

  // The sending PC's LAN server.
  Result<LANServerInfo> StartLANServer(int port);
  void StopLANServer();
  // None when nobody answered (null to the page).
  Result<std::optional<std::vector<nettransfer::DiscoveredServer>>> DiscoverLANServers();
  // Serves the selection paths of the profile folder (the current user's when empty) and marks them ready.
  Status SetLANServerSelectedItems(std::vector<std::string> paths, std::string sourceProfile);
  void NotifyLANClientScanning();
  Status StartLANScan(std::vector<std::string> paths, std::string sourceProfile);

  // The receiving PC's side.
  Result<nettransfer::HandshakeResp> ConnectLANClient(std::string ip, int port, std::string pin);
  Result<std::string> GetLANServerStatus(std::string ip, int port, std::string pin);
  // The light manifest as JSON text; the sender's scan tree goes to the loopback endpoint.
  Result<std::string> GetLANManifest(std::string ip, int port, std::string pin);
  // Receives the rows the selection paths take, into the current profile or (target mode "backup") an archive.
  Status StartLANClientTransfer(std::string ip, int port, std::string pin, std::vector<std::string> paths,
                                std::string targetMode, std::string archivePath, std::string password,
                                bool generateReport);

  // Not exposed to the page: where LAN servers listen and searches go; set before the page can call.
  void setLanNetwork(LanNetwork network) { lanNetwork_ = std::move(network); }
  // Not exposed to the page: whether what a move, an archive or a LAN receive writes is read back and
  // checked (on unless FERRYWISE_VERIFY=0); set before the page can call.
  void setVerifyWrites(bool verify) { verifyWrites_ = verify; }
  bool verifyWrites() const { return verifyWrites_; }

  // Not exposed to the page: a new copier for a transfer or restore that starts now, replacing the last one,
  // so that a cancel given before does not carry over.
  std::shared_ptr<migrator::Migrator> freshMigrator();
  migrator::ConflictPolicy conflictPolicy() const;
  // The log lines of the files an operation left as they were on this PC, or wrote beside them, and of how many
  // it found already holding what it would have written.
  void logConflicts(std::vector<std::string> kept, std::vector<std::string> beside, int64_t same = 0);

  // Not exposed to the page: writes the report of a finished operation to the temporary folder and sends
  // the log line that links to it; a report that cannot be written still gets its line. The items left out
  // are listed apart.
  // `verified` counts the files read back and found whole; the items of `skipped` of kind Mismatch are the
  // ones that were not.
  void generateSummaryReport(const std::string& operationType, const std::vector<std::string>& items,
                             const std::vector<SkippedItem>& skipped = {}, int64_t verified = 0);

  // Fields, each read or replaced whole under the one mutex.
  int lanTargetPort() const;
  std::string lanTargetJSON() const;
  void setLanTargetJSON(std::string json);
  std::string lastScannedSystemJSON() const;
  void setLastScannedSystemJSON(std::string json);

  const platform::Platform& platform() const { return platform_; }

 private:
  // Held by a transfer or restore while it runs, so that a second one is refused instead of sharing the
  // copier slot and the registry mount name with it.
  class OperationSlot {
   public:
    explicit OperationSlot(std::atomic<bool>& busy) : busy_(busy), held_(!busy.exchange(true)) {}
    ~OperationSlot() {
      if (held_) busy_.store(false);
    }
    OperationSlot(const OperationSlot&) = delete;
    OperationSlot& operator=(const OperationSlot&) = delete;
    bool held() const { return held_; }

   private:
    std::atomic<bool>& busy_;
    bool held_;
  };
  static Error busyError() { return Error("другая операция переноса или восстановления уже выполняется"); }

  // What CancelOperation reaches of a LAN call that waits on the sender, for as long as the call runs; a cancel
  // given before the call has its connection ends it as soon as it has one.
  class LanCancelScope {
   public:
    explicit LanCancelScope(App& app);
    ~LanCancelScope();
    LanCancelScope(const LanCancelScope&) = delete;
    LanCancelScope& operator=(const LanCancelScope&) = delete;
    const std::shared_ptr<nettransfer::Cancellation>& cancellation() const { return cancel_; }

   private:
    App& app_;
    std::shared_ptr<nettransfer::Cancellation> cancel_;
  };

  // Warns in the log about running programs whose files a copy may find locked.
  void checkRunningProcesses();
  // A "log" line for each item left out (the first kMaxSkippedLines, then how many more).
  void logSkipped(const std::vector<SkippedItem>& skipped) const;
  // The outcome of an operation that went through but left items out: an error whose message is `format`
  // with the count done and the count left out; success when nothing was left out.
  static Status skippedOutcome(std::string_view format, const std::vector<SkippedItem>& skipped, size_t done);
  static constexpr size_t kMaxSkippedLines = 100;
  static constexpr size_t kMaxLoggedPath = 240;    // bytes of a skipped item's name in its log line
  static constexpr size_t kMaxLoggedReason = 600;  // bytes of its reason
  void sendLog(const std::string& html) const;
  // The "progress" event: the text the page shows and a count whose meaning depends on the operation.
  void sendProgress(const std::string& file, int64_t copied) const;

  // Sends each status line of a scan as "scan-progress" and keeps the JSON of a successful result.
  Result<scanner::TargetSystem> finishScan(Result<scanner::TargetSystem> scanned);
  void reportScanProgress(const std::string& text) const;

  // The served map of a selection: each selection path -> where this PC reads it.
  std::map<std::string, std::string> servedMap(const std::vector<std::string>& paths,
                                               const std::string& profile) const;
  // Hands `server` the selection and marks it ready; the number of served entries.
  size_t serveSelection(nettransfer::Server& server, const std::vector<std::string>& paths,
                        const std::string& sourceProfile) const;
  std::shared_ptr<nettransfer::Server> lanServer() const;
  void sendLanStatus(const std::string& status) const;
  // The sender whose tree the page shows, as the connect that fetched it found it.
  struct ShownSender {
    std::string address;  // ip:port
    std::string certificateHash;
    std::string serverUser;
  };
  // Refuses, with its log line, a sender that is not the one whose tree the page shows; any sender when the page
  // shows no tree of one.
  Status checkShownSender(const ShownSender& reached);
  // The receiving loops of the two modes, once the manifest is in.
  struct LanReceive;
  Status receiveIntoProfile(LanReceive& receive);
  std::unique_ptr<migrator::OperationJournal> openLanJournal(const LanReceive& receive);
  Result<std::string> fileRowTarget(const nettransfer::FileItemMetaData& row, const LanReceive& receive) const;
  Status checkArchiveRoom(const LanReceive& receive, const std::string& archivePath) const;
  Status receiveIntoArchive(LanReceive& receive, std::string archivePath, const std::string& password);

  // The user's home folder for dialogs to start in; empty when unknown.
  std::string homeFolder() const;

  const platform::Platform platform_;
  ShellContext* ctx_ = nullptr;  // written once by the start-up hook, read without the lock

  mutable std::mutex mutex_;
  std::shared_ptr<migrator::Migrator> migrator_;
  std::vector<std::shared_ptr<nettransfer::Cancellation>> lanCancels_;
  std::shared_ptr<nettransfer::Server> lanServer_;
  // Held across a whole start or stop of the LAN server, so that overlapping calls replace it one at a time.
  std::mutex lanLifecycle_;
  std::string lastScannedSystemJSON_;
  std::string lanTargetJSON_;
  std::optional<ShownSender> lanShownSender_;
  int lanTargetPort_ = 0;

  std::unique_ptr<LoopbackEndpoint> loopback_;
  LanNetwork lanNetwork_;
  bool verifyWrites_ = true;
  migrator::ConflictPolicy conflictPolicy_ = migrator::ConflictPolicy::Newer;
  std::shared_ptr<LanLogRelay> lanLog_;
  // The LAN threads that run on their own (scan workers, closes nobody waits for) and those of every server
  // this App started: waited for when the App goes, so none outlives it.
  std::shared_ptr<platform::DetachedThreads> lanThreads_ = std::make_shared<platform::DetachedThreads>();
  std::vector<std::shared_ptr<platform::DetachedThreads>> lanServerThreads_;
  std::atomic<bool> operationRunning_{false};
};

}  // namespace ferrywise::app
