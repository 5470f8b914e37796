#include "shell/window_launcher.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/posix/posix_process.h"

namespace ferrywise::shell {

std::optional<std::string> findAppModeBrowser() {
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"}) {
    if (auto found = platform::posix::findProgramOnPath(name)) return found;
  }
  return std::nullopt;
}

bool displayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

std::vector<std::string> appModeArguments(const std::string& url, const WindowOptions& options,
                                          const std::string& profileFolder, bool runningAsRoot) {
  char background[16];
  std::snprintf(background, sizeof background, "%02x%02x%02x%02x", options.red, options.green, options.blue,
                options.alpha);
  std::vector<std::string> args = {
      "--app=" + url,
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--user-data-dir=" + profileFolder,
      std::string("--default-background-color=") + background,
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
  };
  // Chromium refuses to start its sandbox as root.
  if (runningAsRoot) args.push_back("--no-sandbox");
  return args;
}

Result<BrowserWindow> BrowserWindow::open(const platform::ProcessLauncher& launcher, const std::string& browser,
                                          const std::string& url, const WindowOptions& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ferrywise-window-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return Error("не удалось создать папку профиля окна");
  auto child = launcher.start(browser, appModeArguments(url, options, pattern, geteuid() == 0));
  if (!child) {
    std::filesystem::remove_all(pattern);
    return Error::wrap("не удалось запустить окно %s: %w", {browser}, child.error());
  }
  return BrowserWindow(std::move(*child), pattern);
}

BrowserWindow::BrowserWindow(BrowserWindow&& other) noexcept
    : browser_(std::move(other.browser_)), profileFolder_(std::move(other.profileFolder_)) {
  other.profileFolder_.clear();
}

BrowserWindow::~BrowserWindow() {
  close();
  if (!profileFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profileFolder_, ignored);
  }
}

bool BrowserWindow::finished() { return !browser_ || browser_->finished(); }

void BrowserWindow::close() {
  if (!browser_) return;
  browser_->terminate();
  browser_.reset();
}

}  // namespace ferrywise::shell
