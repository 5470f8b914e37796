// The program's window: a browser the system already has, in app mode, showing the page.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/process.h"

namespace ferrywise::shell {

struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  unsigned char red = 0, green = 0, blue = 0, alpha = 255;
};

// What the window needs from the system it runs on; window_host_posix.cpp or window_host_win.cpp, as built.
// A Chromium-family browser the system has (Edge on Windows, one found on PATH elsewhere), or none.
std::optional<std::string> findAppModeBrowser();
// True when a graphical display is there to open a window on.
bool displayAvailable();
// A new, private, empty folder for the window's browser profile.
Result<std::string> createWindowProfileFolder();
// Removes the profile folder and everything the browser left in it.
void removeWindowProfileFolder(const std::string& folder);
// True when the browser must run without its sandbox (Chromium refuses to start one as root).
bool browserNeedsNoSandbox();

// The browser's arguments for showing `url` as an app window with a fresh profile folder.
std::vector<std::string> appModeArguments(const std::string& url, const WindowOptions& options,
                                          const std::string& profileFolder, bool runningAsRoot);

class BrowserWindow {
 public:
  // Starts the browser through `launcher`; an error when it cannot be started.
  static Result<BrowserWindow> open(const platform::ProcessLauncher& launcher, const std::string& browser,
                                    const std::string& url, const WindowOptions& options);
  BrowserWindow(BrowserWindow&& other) noexcept;
  BrowserWindow& operator=(BrowserWindow&&) = delete;
  ~BrowserWindow();

  // True once the browser process has ended.
  bool finished();
  void close();

 private:
  BrowserWindow(std::unique_ptr<platform::ChildProcess> browser, std::string profileFolder)
      : browser_(std::move(browser)), profileFolder_(std::move(profileFolder)) {}
  std::unique_ptr<platform::ChildProcess> browser_;
  std::string profileFolder_;
};

}  // namespace ferrywise::shell
