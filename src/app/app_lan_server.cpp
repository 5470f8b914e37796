// The sending PC's LAN server, driven by the page: start and stop, the served selection, the scan status.
#include <mutex>

#include "app/app.h"
#include "app/lan_log_relay.h"
#include "app/summary_report.h"
#include "app/transfer_paths.h"
#include "nettransfer/discovery.h"
#include "nettransfer/server.h"
#include "platform/win_path.h"
#include "registry/registry_ops.h"

namespace ferrywise::app {
namespace {

// Keeps the current LAN server in lanServer_, guarded by mutex_, and feeds it what the page
// selected. A selection is checked, turned into a map from selection text to source path, and
// handed over with the last scan's JSON and a registry key exporter. Methods take the shared
// pointer under the lock and call the server after releasing it, so a concurrent stop cannot
// destroy the object in the middle of a call. StartLANServer has to come before a selection can be
// set.
constexpr std::chrono::milliseconds kDiscoveryLimit{2000};

Error serverNotRunning() { return Error("LAN сервер не запущен"); }

// Paths from the page are checked before anything is served.
Status checkSelection(const std::vector<std::string>& paths, const std::string& sourceProfile) {
  for (const auto& path : paths) {
    // The first refused path ends the check, so a selection is served whole or not at all.
    if (auto refused = platform::checkSelectionPathText(path)) return refused;
  }
  // An empty profile is accepted because serveSelection puts the home folder in its place.
  if (!sourceProfile.empty()) return platform::checkPathText(sourceProfile);
  return std::nullopt;
}

}  // namespace

void to_json(Json& json, const LANServerInfo& info) {
  json = Json::object();
  json["pin"] = info.PIN;
  json["port"] = info.Port;
  // With no addresses the page receives null here, not an empty array.
  json["ips"] = info.IPs.empty() ? Json(nullptr) : Json(info.IPs);
}

std::shared_ptr<nettransfer::Server> App::lanServer() const {
  std::lock_guard lock(mutex_);
  return lanServer_;
}

Result<LANServerInfo> App::StartLANServer(int port) {
  std::lock_guard lifecycle(lanLifecycle_);
  std::shared_ptr<nettransfer::Server> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(lanServer_);
  }
  if (old) old->Stop();
  auto relay = lanLog_;
  auto server = nettransfer::NewServer(
      platform_, lanPortOrDefault(port), [relay](const std::string& line) { relay->send(line); },
      nettransfer::ServerOptions{lanNetwork_.listenAddress});
  server->SetDiscovery(std::make_unique<nettransfer::DiscoveryResponder>(platform_.environment->hostName()));
  {
    std::lock_guard lock(mutex_);
    lanServer_ = server;
    lanServerThreads_.push_back(server->threads());
  }
  if (auto failed = server->Start()) return *failed;
  return LANServerInfo{server->PIN(), server->Port(), nettransfer::GetLocalIPs(*platform_.environment)};
}

void App::StopLANServer() {
  std::lock_guard lifecycle(lanLifecycle_);
  std::shared_ptr<nettransfer::Server> server;
  {
    std::lock_guard lock(mutex_);
    server = std::move(lanServer_);
  }
  if (server) server->Stop();
}

Result<std::optional<std::vector<nettransfer::DiscoveredServer>>> App::DiscoverLANServers() {
  auto found = nettransfer::DiscoverServers(
      kDiscoveryLimit, nettransfer::DiscoveryOptions{nettransfer::kDiscoveryPort, lanNetwork_.broadcastAddress});
  if (!found) return found.error();
  // An empty find becomes an empty optional, so a caller sees an error, no value, or a list with
  // at least one server.
  if (found->empty()) return std::optional<std::vector<nettransfer::DiscoveredServer>>();
  return std::optional(std::move(*found));
}

std::map<std::string, std::string> App::servedMap(const std::vector<std::string>& paths,
                                                  const std::string& profile) const {
  // The key stays the selection text and the value says where the item lies: with profile
  // C:\Users\Anna, "Documents" maps to C:\Users\Anna\Documents. A registry item maps to itself,
  // having no file yet. Prefixes are tested first because the last branch joins whatever is left
  // to the profile. A repeated path is kept once.
  std::map<std::string, std::string> served;
  for (const auto& path : paths) {
    if (hasSelectionPrefix(path, kRegistryPrefix)) {
      served.emplace(path, path);
    } else if (hasSelectionPrefix(path, kAbsPathPrefix)) {
      served.emplace(path, path.substr(kAbsPathPrefix.size()));
    } else {
      served.emplace(path, platform::joinPath(profile, path));
    }
  }
  return served;
}

size_t App::serveSelection(nettransfer::Server& server, const std::vector<std::string>& paths,
                           const std::string& sourceProfile) const {
  std::string home = homeFolder();
  std::string profile = sourceProfile.empty() ? home : sourceProfile;
  auto served = servedMap(paths, profile);
  size_t count = served.size();
  // A key is exported when a client asks for it: from the live registry for the running user's own profile,
  // else from the profile's own hive. It goes as the registry wrote it; the receiver rewrites the folders.
  bool live = profile == home;
  nettransfer::KeyExporter exportKey = [platform = platform_, profile, live](const std::string& keyPath,
                                                                            const std::string& file) {
    return registry::withProfileKeyExport(platform, profile, live, keyPath, file, {}, [] { return Status(); });
  };
  server.SetSelectedItems(std::move(served), profile, lastScannedSystemJSON(), std::move(exportKey),
                          std::make_shared<const scanner::LeaveOut>(scanner::leaveOutForSource(platform_, profile, live)));
  server.SetScanStatus(nettransfer::kScanReady);
  return count;
}

Status App::SetLANServerSelectedItems(std::vector<std::string> paths, std::string sourceProfile) {
  if (auto refused = checkSelection(paths, sourceProfile)) return refused;
  auto server = lanServer();
  if (!server) {
    sendLog("[LAN-SERVER] Ошибка: LAN Сервер не запущен!");
    return serverNotRunning();
  }
  size_t count = serveSelection(*server, paths, sourceProfile);
  sendLog(formatText("[LAN-SERVER] Успешно зафиксировано элементов для раздачи клиенту: %d", {std::to_string(count)}));
  return std::nullopt;
}

void App::NotifyLANClientScanning() {
  auto server = lanServer();
  if (!server) return;
  server->SetScanStatus(nettransfer::kScanScanning);
  sendLog("[LAN-SERVER] Уведомление клиенту: сканирование началось...");
}

Status App::StartLANScan(std::vector<std::string> paths, std::string sourceProfile) {
  if (auto refused = checkSelection(paths, sourceProfile)) return refused;
  auto server = lanServer();
  if (!server) return serverNotRunning();
  // Set before the work starts; the other way round, a quick run could set ready first and then be
  // overwritten with scanning.
  server->SetScanStatus(nettransfer::kScanScanning);
  sendLog("[LAN-SERVER] Сканирование запущено...");
  // The arguments move into the closure because this method may return before the work has run.
  auto work = [this, paths = std::move(paths), sourceProfile = std::move(sourceProfile)] {
    // The server as it is once the work is done: one stopped meanwhile gets nothing.
    auto current = lanServer();
    if (!current) return;
    size_t count = serveSelection(*current, paths, sourceProfile);
    sendLog(formatText("[LAN-SERVER] Сканирование завершено. Готово элементов: %d", {std::to_string(count)}));
  };
  // Without a thread of its own the work is done here rather than left undone with the status "scanning".
  if (!platform::DetachedThreads::start(lanThreads_, work)) work();
  // Success here means only that the work was accepted; its end shows in the log and the scan
  // status.
  return std::nullopt;
}

}  // namespace ferrywise::app
