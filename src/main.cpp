// Ferrywise: carries a user's files, program data and settings from an old Windows installation.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/app.h"
#include "platform/platform.h"
#include "shell/http_shell.h"
#include "shell/stop_request.h"
#include "shell/window_launcher.h"

namespace {

using namespace ferrywise;

const shell::WindowOptions kWindowOptions{"Ferrywise", 1024, 768, 24, 24, 27, 255};

bool noWindowRequested() {
  const char* value = std::getenv("FERRYWISE_NO_WINDOW");
  return value && std::strcmp(value, "1") == 0;
}

// Where the LAN server listens and where a search for servers goes: FERRYWISE_LAN_LISTEN and
// FERRYWISE_LAN_BROADCAST, so that tests keep both on loopback.
app::LanNetwork lanNetworkFromEnvironment() {
  app::LanNetwork network;
  if (const char* listen = std::getenv("FERRYWISE_LAN_LISTEN"); listen && *listen) network.listenAddress = listen;
  if (const char* search = std::getenv("FERRYWISE_LAN_BROADCAST"); search && *search) network.broadcastAddress = search;
  return network;
}

// FERRYWISE_VERIFY=0 turns off reading back what was written.
bool verifyFromEnvironment() {
  const char* value = std::getenv("FERRYWISE_VERIFY");
  return !(value && std::strcmp(value, "0") == 0);
}

// Waits for a stop request (Ctrl+C, SIGTERM), or, with a window, for the window to close.
void waitForEnd(shell::BrowserWindow* window) {
  for (;;) {
    if (shell::waitForStopRequest(std::chrono::milliseconds(200))) return;
    if (window && window->finished()) return;
  }
}

// The window has closed or a stop signal came: the process ends at once. Running operations, the loopback
// endpoint and any server end with it; nothing is saved, so nothing needs an orderly shutdown.
[[noreturn]] void endProcess() {
  std::fflush(nullptr);
  std::_Exit(0);
}

Status run() {
  auto platform = platform::makeHostPlatform();
  if (!platform) return platform.error();
  app::App app(*platform);
  app.setLanNetwork(lanNetworkFromEnvironment());
  app.setVerifyWrites(verifyFromEnvironment());
  shell::HttpShell shell(app);
  if (auto failed = shell.start()) return failed;
  app.startup(&shell);

  auto browser = noWindowRequested() || !shell::displayAvailable() ? std::nullopt : shell::findAppModeBrowser();
  if (browser) {
    Status windowFailed;
    {
      auto window = shell::BrowserWindow::open(*platform->processes, *browser, shell.pageUrl(), kWindowOptions);
      if (window) {
        shell::releaseOwnConsole();
        waitForEnd(&*window);
      } else {
        windowFailed = window.error();
      }
    }  // the window is closed here and its profile folder removed
    if (!windowFailed) endProcess();
    std::cerr << windowFailed->message() << "\n";
  }
  std::cout << "Ferrywise UI: " << shell.pageUrl() << std::endl;
  waitForEnd(nullptr);
  endProcess();
}

}  // namespace

int main() {
  shell::captureStopRequests();
  if (auto failed = run()) {
    std::cerr << "Error: " << failed->message() << std::endl;
    return 1;
  }
  return 0;
}
