#include "shell/window_launcher.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

extern char** environ;

namespace ferrywise::shell {
namespace {

bool isExecutable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

std::optional<std::string> findAppModeBrowser() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge"}) {
    std::string dirs = path;
    size_t pos = 0;
    while (pos <= dirs.size()) {
      size_t end = dirs.find(':', pos);
      if (end == std::string::npos) end = dirs.size();
      std::string dir = dirs.substr(pos, end - pos);
      pos = end + 1;
      if (dir.empty()) continue;
      std::string candidate = dir + "/" + name;
      if (isExecutable(candidate)) return candidate;
    }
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

Result<BrowserWindow> BrowserWindow::open(const std::string& browser, const std::string& url,
                                          const WindowOptions& options) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ferrywise-window-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return Error("не удалось создать папку профиля окна");
  std::vector<std::string> args = appModeArguments(url, options, pattern, geteuid() == 0);
  args.insert(args.begin(), browser);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The child must not inherit the signal mask that keeps SIGINT and SIGTERM for the main thread.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, browser.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    std::filesystem::remove_all(pattern);
    return Error("не удалось запустить окно " + browser);
  }
  return BrowserWindow(pid, pattern);
}

BrowserWindow::BrowserWindow(BrowserWindow&& other) noexcept
    : pid_(other.pid_), profileFolder_(std::move(other.profileFolder_)) {
  other.pid_ = -1;
  other.profileFolder_.clear();
}

BrowserWindow::~BrowserWindow() {
  close();
  if (!profileFolder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(profileFolder_, ignored);
  }
}

bool BrowserWindow::finished() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_ || done < 0) {
    pid_ = -1;
    return true;
  }
  return false;
}

void BrowserWindow::close() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace ferrywise::shell
