#include "shell/rpc_table.h"

#include "nettransfer/discovery.h"
#include "shell/rpc_binding.h"

namespace ferrywise::shell {

RpcTable::RpcTable(app::App& app) {
  using app::App;
  handlers_.emplace("AutoDetectWindowsOld", bindOperation(app, &App::AutoDetectWindowsOld));
  handlers_.emplace("OpenWinbakDialog", bindOperation(app, &App::OpenWinbakDialog));
  handlers_.emplace("SaveWinbakDialog", bindOperation(app, &App::SaveWinbakDialog));
  handlers_.emplace("GetCurrentUserPath", bindOperation(app, &App::GetCurrentUserPath));
  handlers_.emplace("GetAvailableDrives", bindOperation(app, &App::GetAvailableDrives));
  handlers_.emplace("BrowseCustomFolder", bindOperation(app, &App::BrowseCustomFolder));
  handlers_.emplace("BrowseFolderDialog", bindOperation(app, &App::BrowseFolderDialog));
  handlers_.emplace("ScanLiveSystem", bindOperation(app, &App::ScanLiveSystem));
  handlers_.emplace("ScanOldSystem", bindOperation(app, &App::ScanOldSystem));
  handlers_.emplace("StartRestoreOperation", bindOperation(app, &App::StartRestoreOperation));
  handlers_.emplace("ReadBackupInfo", bindOperation(app, &App::ReadBackupInfo));
  handlers_.emplace("RestoreFromWinbak", bindOperation(app, &App::RestoreFromWinbak));
  handlers_.emplace("CancelOperation", bindOperation(app, &App::CancelOperation));
  handlers_.emplace("SetConflictPolicy", bindOperation(app, &App::SetConflictPolicy));
  handlers_.emplace("OpenReport", bindOperation(app, &App::OpenReport));
  handlers_.emplace("StartLANServer", bindOperation(app, &App::StartLANServer));
  handlers_.emplace("StopLANServer", bindOperation(app, &App::StopLANServer));
  handlers_.emplace("DiscoverLANServers", bindOperation(app, &App::DiscoverLANServers));
  handlers_.emplace("SetLANServerSelectedItems", bindOperation(app, &App::SetLANServerSelectedItems));
  handlers_.emplace("NotifyLANClientScanning", bindOperation(app, &App::NotifyLANClientScanning));
  handlers_.emplace("StartLANScan", bindOperation(app, &App::StartLANScan));
  handlers_.emplace("ConnectLANClient", bindOperation(app, &App::ConnectLANClient));
  handlers_.emplace("GetLANServerStatus", bindOperation(app, &App::GetLANServerStatus));
  handlers_.emplace("GetLANManifest", bindOperation(app, &App::GetLANManifest));
  handlers_.emplace("StartLANClientTransfer", bindOperation(app, &App::StartLANClientTransfer));
}

std::optional<Json> RpcTable::call(std::string_view operation, const Json& arguments) const {
  // The map's transparent comparison finds a string_view without building a std::string.
  auto it = handlers_.find(operation);
  if (it == handlers_.end()) return std::nullopt;
  // A throwing operation becomes an ordinary {"error"} answer, so callers can tell it from an
  // unknown name, which gives no value.
  try {
    return it->second(arguments);
  } catch (const std::exception& e) {
    return errorAnswer(std::string("внутренняя ошибка: ") + e.what());
  }
}

}  // namespace ferrywise::shell
