/*
 * Builds the browser's command line and ties the running browser to its temporary profile folder.
 * open makes the folder first, because its path is one of the arguments, then starts the process,
 * and the BrowserWindow it returns owns both. The destructor ends the process before it removes
 * the folder that the browser was using.
 */
#include "shell/window_launcher.h"

#include <cstdio>

namespace ferrywise::shell {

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
  auto folder = createWindowProfileFolder();
  if (!folder) return folder.error();
  auto child = launcher.start(browser, appModeArguments(url, options, *folder, browserNeedsNoSandbox()));
  if (!child) {
    removeWindowProfileFolder(*folder);
    return Error::wrap("не удалось запустить окно %s: %w", {browser}, child.error());
  }
  return BrowserWindow(std::move(*child), std::move(*folder));
}

BrowserWindow::BrowserWindow(BrowserWindow&& other) noexcept
    : browser_(std::move(other.browser_)), profileFolder_(std::move(other.profileFolder_)) {
  // A moved-from string has an unspecified value. Clearing it keeps the old object's destructor
  // from removing the folder that now belongs to the new one.
  other.profileFolder_.clear();
}

BrowserWindow::~BrowserWindow() {
  close();
  if (!profileFolder_.empty()) removeWindowProfileFolder(profileFolder_);
}

bool BrowserWindow::finished() { return !browser_ || browser_->finished(); }

void BrowserWindow::close() {
  if (!browser_) return;
  browser_->terminate();
  // With the pointer empty, a second close does nothing and finished answers true, so the
  // destructor can call close again after the caller did.
  browser_.reset();
}

}  // namespace ferrywise::shell
