// The desktop shell: serves the page on loopback, carries calls, events and dialogs between page and App.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/shell_context.h"
#include "shell/dialog_broker.h"
#include "shell/event_hub.h"
#include "http/http_server.h"
#include "shell/rpc_table.h"
#include "http/session_guard.h"

namespace ferrywise::shell {

inline constexpr size_t kMaxRequestBytes = 16 * 1024 * 1024;
// Arguments are flat lists of paths and small objects; anything nested deeper, or holding more values, is
// refused before it is parsed, so that a call's memory stays a small multiple of its body.
inline constexpr size_t kMaxJsonDepth = 32;
inline constexpr size_t kMaxJsonValues = 1'000'000;

class HttpShell final : public app::ShellContext {
 public:
  explicit HttpShell(app::App& app, std::chrono::milliseconds pageReloadGrace = kPageReloadGrace);
  ~HttpShell() override;
  HttpShell(const HttpShell&) = delete;
  HttpShell& operator=(const HttpShell&) = delete;

  // Listens on 127.0.0.1 with a port the system picks and serves in the background.
  Status start();
  void stop();

  int port() const { return port_; }
  // The address that opens the page: http://127.0.0.1:<port>/?token=<token>
  std::string pageUrl() const;

  void sendEvent(std::string_view name, const nlohmann::ordered_json& payload) override;
  Result<std::string> openFileDialog(const app::DialogRequest& request) override;
  Result<std::string> saveFileDialog(const app::DialogRequest& request) override;
  Result<std::string> openFolderDialog(const app::DialogRequest& request) override;
  std::string pageOrigin() const override;
  std::string sessionToken() const override;

 private:
  std::optional<http::HttpResponse> admit(const http::HttpRequest& head) const;
  http::HttpResponse route(const http::HttpRequest& request);
  http::HttpResponse eventStream();

  app::App& app_;
  RpcTable rpc_;
  EventHub events_;
  DialogBroker dialogs_;
  std::unique_ptr<http::SessionGuard> guard_;
  std::unique_ptr<http::HttpServer> server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

}  // namespace ferrywise::shell
